/*
 * Recognises and decodes TGA pictures held in memory. Both the size query and the decoder go
 * through headerOf, which rejects unsupported field combinations and data that cannot hold the
 * picture, so later code may rely on its checks. The decoder then walks the pixels in file order,
 * expanding run-length packets as it goes, and places each one by the origin bits. Palette turns a
 * pixel's stored bytes into straight RGBA, looking them up in the colour map where the kind asks
 * for it.
 */
#include "Tga.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace image {
namespace {

constexpr qsizetype kHeaderBytes = 18;
constexpr char kFooterSignature[] = "TRUEVISION-XFILE.";

struct Header {
    int idLength, mapType, imageType;
    int mapFirst, mapLength, mapEntryBits;
    int width, height, pixelBits, descriptor;

    bool runLength() const { return imageType >= 9; }
    // Run-length types are the plain ones plus 8, so the low three bits give the same kind for
    // both: 10 & 7 = 2.
    int kind() const { return imageType & 7; } // 1 mapped, 2 true-colour, 3 grey
    int pixelBytes() const { return (pixelBits + 7) / 8; }
    int mapEntryBytes() const { return (mapEntryBits + 7) / 8; }
    // The pixels follow the header, the ID field and the colour map. The map's length fields count
    // only when mapType is 1.
    qsizetype dataOffset() const {
        return kHeaderBytes + idLength +
               (mapType == 1 ? qsizetype(mapLength) * mapEntryBytes() : 0);
    }
    int alphaBits() const { return descriptor & 0x0f; }
    bool topFirst() const { return descriptor & 0x20; }
    bool rightFirst() const { return descriptor & 0x10; }
};

int u16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}

std::optional<Header> headerOf(const QByteArray& bytes) {
    if (bytes.size() < kHeaderBytes) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const Header h{p[0], p[1],        p[2],        u16(p + 3), u16(p + 5),
                   p[7], u16(p + 12), u16(p + 14), p[16],      p[17]};
    if (h.mapType > 1 || h.width == 0 || h.height == 0 || (h.descriptor & 0xc0))
        return std::nullopt;
    const int kind = h.kind();
    if (!(h.imageType >= 1 && h.imageType <= 3) && !(h.imageType >= 9 && h.imageType <= 11))
        return std::nullopt;
    const bool mapEntryOk = h.mapEntryBits == 15 || h.mapEntryBits == 16 || h.mapEntryBits == 24 ||
                            h.mapEntryBits == 32;
    // Checked for every kind, since a true-colour or grey file may carry a map too, and dataOffset
    // has to step over it.
    if (h.mapType == 1 && !mapEntryOk) return std::nullopt;
    switch (kind) {
    case 1:
        if (h.mapType != 1 || h.pixelBits != 8 || h.mapLength == 0) return std::nullopt;
        break;
    case 2:
        if (h.pixelBits != 15 && h.pixelBits != 16 && h.pixelBits != 24 && h.pixelBits != 32)
            return std::nullopt;
        break;
    // Only kind 3 gets here, the type check above having left no others.
    default:
        if (h.pixelBits != 8 && h.pixelBits != 16) return std::nullopt;
    }
    // Enough bytes for the data at its most compressed: a run packet of 128 pixels.
    const qint64 pixels = qint64(h.width) * h.height;
    // For 300 pixels of 24 bits, run-length data needs at least 3 packets of 1 + 3 bytes, 12 in
    // all, while plain data needs 900.
    const qint64 least =
        h.runLength() ? (pixels + 127) / 128 * (1 + h.pixelBytes()) : pixels * h.pixelBytes();
    // The offset includes the colour map and the least is above zero, so passing this also proves
    // that the whole map lies within the bytes. Palette::colour reads its entries on the strength
    // of that.
    if (bytes.size() - h.dataOffset() < least) return std::nullopt;
    return h;
}

// One pixel's bytes as straight RGBA.
struct Palette {
    // Held by reference: the header must outlive the palette, as it does in decodeTga.
    const Header& h;
    const unsigned char* map; // the colour map's entries, or null

    static void fromBits(const unsigned char* p, int bits, bool alpha, unsigned char* out) {
        switch (bits) {
        case 15:
        case 16: {
            const int v = u16(p);
            // Repeats the top bits in the low ones, so that the range fills 0 to 255: 31 becomes
            // 248 | 7 = 255, and 16 becomes 128 | 4 = 132.
            const auto five = [](int c) { return static_cast<unsigned char>((c << 3) | (c >> 2)); };
            out[0] = five((v >> 10) & 31), out[1] = five((v >> 5) & 31), out[2] = five(v & 31);
            out[3] = bits == 16 && alpha ? ((v & 0x8000) ? 255 : 0) : 255;
            break;
        }
        case 24:
            out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = 255;
            break;
        default:
            out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = alpha ? p[3] : 255;
        }
    }

    bool colour(const unsigned char* p, unsigned char* out) const {
        switch (h.kind()) {
        case 1: {
            // The map stores entries from mapFirst on, so a pixel value of 20 with mapFirst 16
            // reads stored entry 4. Values outside the stored range fail the decoding.
            const int index = p[0] - h.mapFirst;
            if (index < 0 || index >= h.mapLength) return false;
            // Entries say nothing of alpha in the descriptor's bits: 32-bit ones carry it.
            fromBits(map + qsizetype(index) * h.mapEntryBytes(), h.mapEntryBits,
                     h.mapEntryBits == 32 || h.alphaBits() > 0, out);
            return true;
        }
        case 2:
            fromBits(p, h.pixelBits, h.alphaBits() > 0, out);
            return true;
        default:
            out[0] = out[1] = out[2] = p[0];
            out[3] = h.pixelBits == 16 ? p[1] : 255;
            return true;
        }
    }
};

} // namespace

bool hasTgaFooter(const QByteArray& bytes) {
    constexpr qsizetype n = sizeof kFooterSignature; // with its NUL, as the footer has it
    // At least 18 bytes of header, the footer's 8 bytes ahead of its signature, and the 18 of the
    // signature: 44.
    return bytes.size() >= kHeaderBytes + 8 + n &&
           std::memcmp(bytes.constData() + bytes.size() - n, kFooterSignature, n) == 0;
}

QSize tgaSize(const QByteArray& bytes) {
    const auto h = headerOf(bytes);
    return h ? QSize(h->width, h->height) : QSize();
}

QImage decodeTga(const QByteArray& bytes, qint64 maxPixels) {
    const auto found = headerOf(bytes);
    if (!found) return {};
    const Header& h = *found;
    // Multiplied in 64 bits, as two 16-bit edges can exceed an int.
    if (qint64(h.width) * h.height > maxPixels) return {};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const Palette palette{h, h.mapType == 1 ? data + kHeaderBytes + h.idLength : nullptr};
    QImage img(h.width, h.height, QImage::Format_RGBA8888);
    if (img.isNull()) return {};

    const int bpp = h.pixelBytes();
    const unsigned char* p = data + h.dataOffset();
    const unsigned char* const end = data + bytes.size();
    // Pixels come in file order, row after row; runs may cross rows, as TGA 1.0 allowed.
    int repeat = 0, literal = 0;
    // Points at the run's one stored pixel within bytes. At most one of repeat and literal is
    // above zero, and a new packet is read only when both are spent.
    const unsigned char* run = nullptr;
    for (int row = 0; row < h.height; ++row) {
        const int y = h.topFirst() ? row : h.height - 1 - row;
        unsigned char* line = img.scanLine(y);
        for (int col = 0; col < h.width; ++col) {
            const unsigned char* px;
            if (!h.runLength()) {
                px = p; // headerOf saw the data whole
                p += bpp;
            } else {
                if (repeat == 0 && literal == 0) {
                    if (end - p < 1) return {};
                    const int packet = *p++;
                    if (packet & 0x80) {
                        if (end - p < bpp) return {};
                        // The low seven bits hold the count less one: 0x83 repeats the next pixel
                        // 4 times, while 0x03 announces 4 literal pixels.
                        repeat = (packet & 0x7f) + 1;
                        run = p;
                        p += bpp;
                    } else {
                        literal = packet + 1;
                    }
                }
                if (repeat > 0) {
                    px = run;
                    --repeat;
                } else {
                    if (end - p < bpp) return {};
                    px = p;
                    p += bpp;
                    --literal;
                }
            }
            const int x = h.rightFirst() ? h.width - 1 - col : col;
            if (!palette.colour(px, line + qsizetype(x) * 4)) return {};
        }
    }
    return img;
}

} // namespace image
