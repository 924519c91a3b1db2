// Writes the sample artwork of the README's product pictures: a front, a spine and a back for a
// book, a square album box and a DVD case, each drawn at its product's own proportions from one
// design, so that --box auto gives each product its shape.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

const QColor kInk(250, 246, 236);

// The sky of the design: a dusk gradient with a low sun, the same on every face; the volumes of
// a set each have their own hour.
int gVolume = 0;
void sky(QPainter& p, const QRectF& r) {
    static const QColor kSkies[][3] = {
        {QColor(22, 34, 74), QColor(120, 62, 110), QColor(236, 140, 70)},
        {QColor(10, 50, 60), QColor(40, 120, 120), QColor(210, 200, 120)},
        {QColor(40, 16, 50), QColor(150, 40, 70), QColor(250, 110, 60)},
        {QColor(14, 24, 40), QColor(50, 70, 130), QColor(150, 170, 220)},
    };
    const QColor* c = kSkies[gVolume % 4];
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, c[0]);
    g.setColorAt(0.55, c[1]);
    g.setColorAt(1, c[2]);
    p.fillRect(r, g);
}

void hills(QPainter& p, const QRectF& r) {
    QPainterPath path(QPointF(r.left(), r.bottom()));
    for (int i = 0; i <= 16; ++i) {
        const double x = r.left() + r.width() * i / 16;
        const double y = r.top() + r.height() * (0.78 + 0.05 * ((i * 7) % 5 - 2) / 2.0);
        path.lineTo(x, y);
    }
    path.lineTo(r.right(), r.bottom());
    p.fillPath(path, QColor(18, 20, 36));
}

QFont font(double pixels, bool bold) {
    QFont f("DejaVu Sans");
    f.setPixelSize(std::max(1, static_cast<int>(pixels)));
    f.setBold(bold);
    return f;
}

QImage front(int w, int h, const QString& kind) {
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0, 0, w, h);
    sky(p, r);
    const double s = std::min(w, h);
    p.setBrush(QColor(255, 214, 140));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(w * 0.5, h * 0.62), s * 0.16, s * 0.16);
    hills(p, r);
    p.setPen(kInk);
    p.setFont(font(s * 0.11, true));
    p.drawText(QRectF(0, h * 0.08, w, h * 0.2), Qt::AlignCenter, "NORTHERN\nLIGHTS");
    p.setFont(font(s * 0.045, false));
    p.drawText(QRectF(0, h * 0.88, w, h * 0.1), Qt::AlignCenter, kind);
    return img;
}

QImage spine(int w, int h, const QString& kind) {
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    sky(p, QRectF(0, 0, w, h));
    // Read from the top down, as spines printed in English are.
    p.translate(w, 0);
    p.rotate(90);
    p.setPen(kInk);
    p.setFont(font(w * 0.42, true));
    p.drawText(QRectF(h * 0.05, 0, h * 0.7, w), Qt::AlignVCenter | Qt::AlignLeft,
               "NORTHERN LIGHTS");
    p.setFont(font(w * 0.3, false));
    p.drawText(QRectF(h * 0.75, 0, h * 0.2, w), Qt::AlignVCenter | Qt::AlignRight, kind);
    return img;
}

QImage back(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    sky(p, QRectF(0, 0, w, h));
    hills(p, QRectF(0, 0, w, h));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 246, 236, 200));
    // Lines of a blurb, and a bar code in the corner.
    for (int i = 0; i < 9; ++i)
        p.drawRect(
            QRectF(w * 0.12, h * (0.14 + 0.05 * i), w * (i % 3 == 2 ? 0.5 : 0.76), h * 0.018));
    p.fillRect(QRectF(w * 0.62, h * 0.8, w * 0.26, h * 0.12), Qt::white);
    for (int i = 0; i < 30; ++i)
        p.fillRect(QRectF(w * (0.64 + 0.0073 * i), h * 0.81, w * (i % 3 ? 0.003 : 0.005), h * 0.1),
                   Qt::black);
    return img;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sample_artwork FOLDER\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    struct Product {
        const char* name;
        const char* kind;
        int width, height, depth; // pixels, in the product's proportions
        int volume;               // its sky
    } const products[] = {
        {"book", "A NOVEL", 600, 900, 75, 0},     // 6 x 9 x 0.75 inches
        {"album", "THE ALBUM", 800, 800, 120, 0}, // a square box set
        {"dvd", "DVD", 675, 950, 70, 0},          // 135 x 190 x 14 mm
        // A trilogy, each volume of its own size and hour.
        {"volume1", "BOOK ONE", 600, 900, 90, 1},
        {"volume2", "BOOK TWO", 550, 850, 110, 2},
        {"volume3", "BOOK THREE", 600, 900, 130, 3},
        {"cd", "THE ALBUM", 1200, 1200, 100, 3}, // a CD's booklet, square
    };
    for (const Product& pr : products) {
        gVolume = pr.volume;
        const QString base = folder + '/' + pr.name;
        if (!front(pr.width, pr.height, pr.kind).save(base + "-front.png") ||
            !spine(pr.depth, pr.height, pr.kind).save(base + "-spine.png") ||
            !back(pr.width, pr.height).save(base + "-back.png")) {
            std::fprintf(stderr, "sample_artwork: cannot write into %s\n", argv[1]);
            return 1;
        }
    }
    return 0;
}
