// Draws the application icon, a product box seen from above and to the side with its top-right
// front corner rounded, at every size the desktops ask for: PNG files for the hicolor icon theme
// and a Windows icon file with the images the executable's icon group carries. Run by the build.
//
//   make_icon OUT_DIR ICON_NAME
// writes OUT_DIR/hicolor/<N>x<N>/apps/ICON_NAME.png and OUT_DIR/ICON_NAME.ico.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// The design in a 256-unit square: front face, side wall and lid of a box.
QImage drawIcon(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);

    const double r = 34; // the rounded corner
    // Front face, with the rounded top-right corner.
    QPainterPath front;
    front.moveTo(28, 76);
    front.lineTo(168 - r, 76);
    front.quadTo(168, 76, 168, 76 + r);
    front.lineTo(168, 236);
    front.lineTo(28, 236);
    front.closeSubpath();
    // Side wall, receding to the upper right.
    QPainterPath side;
    side.moveTo(168, 76 + r);
    side.lineTo(228, 40 + r * 0.6);
    side.lineTo(228, 196);
    side.lineTo(168, 236);
    side.closeSubpath();
    // Lid, following the front's rounded corner.
    QPainterPath lid;
    lid.moveTo(28, 76);
    lid.lineTo(88, 40);
    lid.lineTo(228 - r * 0.8, 40);
    lid.quadTo(228, 40, 228, 40 + r * 0.6);
    lid.lineTo(168, 76 + r);
    lid.quadTo(168, 76, 168 - r, 76);
    lid.closeSubpath();

    const QColor outline(16, 38, 74);
    const double pen = std::max(256.0 / size, 6.0);
    p.setPen(QPen(outline, pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QLinearGradient frontFill(28, 76, 168, 236);
    frontFill.setColorAt(0, QColor(88, 150, 222));
    frontFill.setColorAt(1, QColor(47, 111, 172));
    p.setBrush(frontFill);
    p.drawPath(front);
    p.setBrush(QColor(28, 66, 106));
    p.drawPath(side);
    p.setBrush(QColor(150, 196, 240));
    p.drawPath(lid);
    // The cover picture on the front: a light panel with a wave across it; left out where too
    // small to read.
    if (size >= 32) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 70));
        p.drawRoundedRect(QRectF(48, 104, 100, 112), 8, 8);
        QPainterPath wave;
        wave.moveTo(48, 182);
        wave.cubicTo(78, 150, 108, 206, 148, 168);
        wave.lineTo(148, 208);
        wave.quadTo(148, 216, 140, 216);
        wave.lineTo(56, 216);
        wave.quadTo(48, 216, 48, 208);
        wave.closeSubpath();
        p.setBrush(QColor(236, 242, 250));
        p.drawPath(wave);
    }
    return img;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

void put16(QByteArray& b, unsigned v) {
    b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}
void put32(QByteArray& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

struct Rgb {
    int r, g, b;
};

// The 16 colours of the classic Windows palette, for the 4-bit images.
const std::vector<Rgb> kVgaPalette = {
    {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};

// A 6 x 6 x 6 colour cube and a grey ramp, for the 8-bit images.
std::vector<Rgb> cubePalette() {
    std::vector<Rgb> pal;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                pal.push_back({r * 51, g * 51, b * 51});
    for (int i = 0; pal.size() < 256; ++i)
        pal.push_back({8 + i * 6, 8 + i * 6, 8 + i * 6});
    return pal;
}

int nearest(const std::vector<Rgb>& pal, QRgb c) {
    int best = 0, bestDist = 1 << 30;
    for (size_t i = 0; i < pal.size(); ++i) {
        const int dr = pal[i].r - qRed(c), dg = pal[i].g - qGreen(c), db = pal[i].b - qBlue(c);
        const int d = dr * dr * 3 + dg * dg * 4 + db * db * 2;
        if (d < bestDist) bestDist = d, best = static_cast<int>(i);
    }
    return best;
}

// One image of an icon file: a device-independent bitmap of twice the height (colour rows,
// then the 1-bit transparency mask), rows bottom-up, each padded to four bytes.
QByteArray dibImage(const QImage& premultiplied, int bits) {
    const QImage img = premultiplied.convertToFormat(QImage::Format_ARGB32);
    const int n = img.width();
    const std::vector<Rgb> pal = bits == 4   ? kVgaPalette
                                 : bits == 8 ? cubePalette()
                                             : std::vector<Rgb>{};
    QByteArray b;
    put32(b, 40);
    put32(b, static_cast<std::uint32_t>(n));
    put32(b, static_cast<std::uint32_t>(2 * n));
    put16(b, 1);
    put16(b, static_cast<unsigned>(bits));
    put32(b, 0); // no compression
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, static_cast<std::uint32_t>(pal.size()));
    put32(b, 0);
    for (const Rgb& c : pal)
        b.append(char(c.b)).append(char(c.g)).append(char(c.r)).append('\0');

    const int colourRow = ((n * bits + 31) / 32) * 4;
    for (int y = n - 1; y >= 0; --y) {
        QByteArray row(colourRow, '\0');
        for (int x = 0; x < n; ++x) {
            const QRgb c = img.pixel(x, y);
            if (bits == 32) {
                row[4 * x] = char(qBlue(c));
                row[4 * x + 1] = char(qGreen(c));
                row[4 * x + 2] = char(qRed(c));
                row[4 * x + 3] = char(qAlpha(c));
            } else {
                const int index = qAlpha(c) < 128 ? 0 : nearest(pal, c);
                if (bits == 8)
                    row[x] = char(index);
                else
                    row[x / 2] = char(row[x / 2] | (x % 2 ? index : index << 4));
            }
        }
        b.append(row);
    }
    const int maskRow = ((n + 31) / 32) * 4;
    for (int y = n - 1; y >= 0; --y) {
        QByteArray row(maskRow, '\0');
        for (int x = 0; x < n; ++x)
            if (qAlpha(img.pixel(x, y)) < 128) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        b.append(row);
    }
    return b;
}

QByteArray iconFile(const std::vector<std::pair<int, int>>& images) {
    std::vector<QByteArray> data;
    for (auto [size, bits] : images)
        data.push_back(dibImage(drawIcon(size), bits));
    QByteArray b;
    put16(b, 0);
    put16(b, 1); // an icon
    put16(b, static_cast<unsigned>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const auto [size, bits] = images[i];
        b.append(char(size >= 256 ? 0 : size)).append(char(size >= 256 ? 0 : size));
        b.append(char(bits == 4 ? 16 : 0)).append('\0');
        put16(b, 1);
        put16(b, static_cast<unsigned>(bits));
        put32(b, static_cast<std::uint32_t>(data[i].size()));
        put32(b, offset);
        offset += static_cast<std::uint32_t>(data[i].size());
    }
    for (const QByteArray& d : data)
        b.append(d);
    return b;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_icon OUT_DIR ICON_NAME\n");
        return 2;
    }
    const QString out = QFile::decodeName(argv[1]);
    const QString name = QFile::decodeName(argv[2]);
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QStringLiteral("%1/hicolor/%2x%2/apps").arg(out).arg(size);
        if (!QDir().mkpath(dir) || !drawIcon(size).save(dir + '/' + name + ".png", "PNG")) {
            std::fprintf(stderr, "make_icon: cannot write %s\n", qPrintable(dir));
            return 1;
        }
    }
    // The images of the executable's icon group "MAINICON", in its order.
    const QByteArray ico = iconFile({{16, 32},
                                     {20, 32},
                                     {24, 32},
                                     {32, 32},
                                     {40, 32},
                                     {48, 32},
                                     {64, 32},
                                     {16, 8},
                                     {32, 8},
                                     {48, 8},
                                     {16, 4},
                                     {32, 4}});
    if (!writeFile(out + '/' + name + ".ico", ico)) {
        std::fprintf(stderr, "make_icon: cannot write %s.ico\n", qPrintable(name));
        return 1;
    }
    return 0;
}
