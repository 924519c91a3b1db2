/*
 * Tests picture decoding, PNG and WebP encoding, trimming, and the writing of finished files to
 * disk. Most decoding cases build their input in memory, through Qt, libpng or byte by byte, so
 * that a single field can be made to lie or the data be cut at a chosen point. They then compare
 * the pixels or the exact text of the exception. The encoder tests read their output back through
 * an independent reader. The file tests work in a temporary directory and look at its entries
 * afterwards, so a leftover temporary shows up as an extra name.
 */
#include "BuiltinImages.h"
#include "Decode.h"
#include "FileWrite.h"
#include "ImageError.h"
#include "Png.h"
#include "PngFilter.h"
#include "PngStream.h"
#include "TempDir.h"
#include "Trim.h"
#include "WebP.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <future>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace image;

namespace {

// Encodes in memory, so a test can cut or relabel the bytes before they reach a file. JPEG output
// is lossy, which is why tests that read it back compare colours with a tolerance.
QByteArray encodeWithQt(const QImage& img, const char* format) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return bytes;
}

QImage solid(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    return img;
}

// Appends one PNG chunk: length, type, data, checksum. The two numbers cover different spans: the
// length counts the data alone, the CRC runs over type and data together. A correct CRC matters
// here, since otherwise a reader could refuse the file for that and not for what the test is
// about.
void appendChunk(QByteArray& png, const char* type, const QByteArray& data) {
    // Most significant byte first, as PNG stores its integers: 16384 goes out as 00 00 40 00.
    const auto be32 = [&png](quint32 v) {
        for (int s = 24; s >= 0; s -= 8)
            png.append(static_cast<char>((v >> s) & 0xFF));
    };
    be32(static_cast<quint32>(data.size()));
    const QByteArray typed = QByteArray(type) + data;
    png.append(typed);
    be32(static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()),
                                    static_cast<uInt>(typed.size()))));
}

// A well-formed PNG header that claims a picture of w x h and carries no pixels.
QByteArray pngClaiming(quint32 w, quint32 h) {
    // The explicit length fixes the signature at its eight bytes; the IHDR tail below needs its
    // length of 5 too, because a plain literal would stop at its first NUL.
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr;
    for (quint32 v : {w, h})
        for (int s = 24; s >= 0; s -= 8)
            ihdr.append(static_cast<char>((v >> s) & 0xFF));
    // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace methods all 0.
    ihdr.append("\x08\x06\x00\x00\x00", 5);
    appendChunk(png, "IHDR", ihdr);
    // IEND follows IHDR at once, so there is no IDAT chunk and the claimed size has nothing behind
    // it.
    appendChunk(png, "IEND", {});
    return png;
}

// Runs f and turns the outcome into a string, so one EXPECT_EQ checks both the exception's type
// and its text. A different standard exception comes back with a prefix, which makes the
// comparison fail while still showing what was thrown. The handler for E has to stand before the
// general one, or the general one would take E as well.
template <typename E> std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong exception: ") + e.what();
    }
    return "no exception";
}

} // namespace

TEST(Decode, FormatComesFromTheFirstBytesInTheListedOrder) {
    struct Case {
        // A plain literal ends at its first NUL here, so the TIFF heads, which hold a NUL among
        // their four bytes, pass their length.
        QByteArray head;
        // Empty where the head is not recognised: the right bytes in the wrong order (MM 00 2A), a
        // JPEG marker outside the two accepted ones, one byte of a longer signature, or no bytes.
        QByteArray format;
    } cases[] = {
        {"GIF8", "gif"},
        {"BM\x00\x00", "bmp"},
        {"\x89PNG", "png"},
        {QByteArray("II*\x00", 4), "tiff"},
        {QByteArray("MM\x00*", 4), ""},
        {QByteArray("MM*\x00", 4), "tiff"},
        {"\xFF\xD8\xFF\xE0", "jpeg"},
        {"\xFF\xD8\xFF\xE1", "jpeg"},
        {"\xFF\xD8\xFF\xDB", ""},
        {"B", ""},
        {"", ""},
    };
    // The head is printed in hex on failure, since several of them are not printable text.
    for (const Case& c : cases)
        EXPECT_EQ(formatFromSignature(c.head), c.format) << c.head.toHex().data();
}

TEST(Decode, ContentDecidesWhateverTheName) {
    TempDir dir;
    const QImage red = solid(40, 30, Qt::red);
    dir.write("jpeg.png", encodeWithQt(red, "JPEG"));
    dir.write("png.bmp", encodeWithQt(red, "PNG"));
    dir.write("bmp.gif", encodeWithQt(red, "BMP"));
    // Qt writes no GIF: a one-pixel red GIF by hand.
    dir.write("gif.jpg", QByteArray::fromHex("474946383961010001008000"
                                             "00ff00000000002c00000000010001000002024401003b"));
    // Each name's extension belongs to another format than its bytes, so a decoder that trusted
    // the extension would pick the wrong reader for all four.
    for (const char* name : {"jpeg.png", "png.bmp", "bmp.gif", "gif.jpg"}) {
        const QImage img = decodePictureFile(dir.path(name), 16384);
        ASSERT_EQ(img.size(), QByteArray(name) == "gif.jpg" ? QSize(1, 1) : QSize(40, 30)) << name;
        EXPECT_EQ(img.format(), QImage::Format_RGBA8888_Premultiplied);
        // The middle pixel, with thresholds and not an exact red, because one of the four files
        // went through JPEG.
        const QColor c = img.pixelColor(img.width() / 2, img.height() / 2);
        EXPECT_GT(c.red(), 240) << name;
        EXPECT_LT(c.green(), 16) << name;
    }
}

TEST(Decode, KeepsAlphaPremultiplied) {
    QImage img(2, 1, QImage::Format_ARGB32);
    img.setPixelColor(0, 0, QColor(200, 100, 50, 128));
    img.setPixelColor(1, 0, QColor(10, 20, 30, 0));
    TempDir dir;
    dir.write("a.png", encodeWithQt(img, "PNG"));
    const QImage out = decodePictureFile(dir.path("a.png"), 16384);
    const uchar* p = out.constScanLine(0);
    // The colour is stored multiplied by alpha: 200 * 128 / 255 is about 100, 100 gives 50 and 50
    // gives 25. The tolerance of 1 leaves the rounding open. Bytes lie in the order R, G, B, A, so
    // p[7] is the second pixel's alpha.
    EXPECT_NEAR(p[0], 100, 1);
    EXPECT_NEAR(p[1], 50, 1);
    EXPECT_NEAR(p[2], 25, 1);
    EXPECT_EQ(p[3], 128);
    EXPECT_EQ(p[7], 0);
}

TEST(Decode, FailuresCarryTheUsersMessages) {
    TempDir dir;
    dir.write("empty.png", {});
    dir.write("text.jpg", "not a picture at all");
    // 100000 a side is beyond the 16384 passed to the decoder, and there is no pixel data either.
    dir.write("huge.png", pngClaiming(100000, 100000));
    // 60 bytes hold the signature and the IHDR chunk (8 + 25), so the file is still recognisably a
    // PNG of 64 x 64, but it ends before the picture does.
    dir.write("cut.png", encodeWithQt(solid(64, 64, Qt::blue), "PNG").left(60));
    QDir(dir.path({})).mkdir("folder.png");
    for (const char* name : {"empty.png", "text.jpg", "huge.png", "cut.png"}) {
        const QString path = dir.path(name);
        // A file that opens but holds no usable picture gives one message with its path, whatever
        // the cause. Files that cannot be opened as files, below, use another exception type that
        // also carries the system's reason.
        EXPECT_EQ(messageOf<BitmapLoadingFailed>([&] { decodePictureFile(path, 16384); }),
                  "Loading bitmap failed (" + path.toStdString() + ").");
    }
    EXPECT_EQ(messageOf<FOpenError>([&] { decodePictureFile(dir.path("missing.png"), 16384); }),
              "Cannot open file \"" + dir.str("missing.png") + "\". No such file or directory");
    EXPECT_EQ(messageOf<FOpenError>([&] { decodePictureFile(dir.path("folder.png"), 16384); }),
              "Cannot open file \"" + dir.str("folder.png") + "\". Is a directory");
}

// Low byte first, as BMP stores its numbers: 24 becomes 18 00.
QByteArray le16(int v) {
    return QByteArray(1, char(v & 0xFF)) + char((v >> 8) & 0xFF);
}
// Built from two le16 halves, low half first, so 16384 becomes 00 40 00 00. The wide parameter
// takes a QByteArray size without a narrowing cast at the call.
QByteArray le32(qint64 v) {
    return le16(int(v & 0xFFFF)) + le16(int((v >> 16) & 0xFFFF));
}

// A BMP with a two-colour palette (black, red) and the given pixel data.
QByteArray bmp(int w, int h, int bitsPerPixel, int compression, const QByteArray& data) {
    // File header 14, info header 40, palette 2 * 4: pixel data starts at byte 62. The palette is
    // written for 24-bit pictures as well, where this offset makes a reader step over it.
    const int offset = 14 + 40 + 8;
    QByteArray b = "BM" + le32(offset + data.size()) + le32(0) + le32(offset);
    // The positive height means that the rows are stored bottom row first; the test for run-length
    // data that ends early relies on that.
    b += le32(40) + le32(w) + le32(h) + le16(1) + le16(bitsPerPixel) + le32(compression) +
         le32(data.size()) + le32(2835) + le32(2835) + le32(2) + le32(0);
    // Palette entries are stored blue, green, red, unused, so 00 00 ff 00 is red, at index 1.
    b += QByteArray::fromHex("00000000"
                             "0000ff00");
    return b + data;
}

// A real JPEG whose frame header claims 16384 x 16384 and whose data ends a little after.
QByteArray forgedJpeg() {
    QByteArray jpeg = encodeWithQt(solid(16, 16, Qt::red), "JPEG");
    // FF C0 starts the frame header. After the marker (2 bytes), the length (2) and the sample
    // precision (1) come height and width, two bytes each, hence sof + 5. 0x4000 is 16384.
    const qsizetype sof = jpeg.indexOf("\xFF\xC0");
    jpeg.replace(sof + 5, 4, QByteArray::fromHex("40004000"));
    // FF DA starts the scan. Keeping 40 bytes from there leaves the scan's header and at most a
    // little of its data, so the tables are whole and only the pixels run out.
    return jpeg.left(jpeg.indexOf("\xFF\xDA") + 40);
}

TEST(Decode, DataThatEndsEarlyOrCannotHoldItsClaimIsAFailureNotFiller) {
    TempDir dir;
    const QByteArray photo = encodeWithQt(solid(200, 150, Qt::blue), "JPEG");
    // Each file has a plausible header and too little behind it. In short-rows.bmp a row is 64 * 3
    // = 192 bytes, needs no padding, and 63 of 64 rows are present. The run-length BMP has a run
    // of four, an end of line and another run, but no end-of-bitmap code. The GIF declares a 16384
    // x 16384 screen and holds an image of 1 x 1.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"cut-photo.jpg", photo.left(photo.size() * 2 / 3)},
        {"claims-16384.jpg", forgedJpeg()},
        {"claims-16384.png", pngClaiming(16384, 16384)},
        {"claims-16384.bmp", bmp(16384, 16384, 24, 0, QByteArray(300, '\x11'))},
        {"short-rows.bmp", bmp(64, 64, 24, 0, QByteArray(64 * 3 * 63, '\x11'))},
        {"rle-without-end.bmp", bmp(8, 8, 8, 1,
                                    QByteArray::fromHex("0401"
                                                        "0000"
                                                        "0401"))},
        {"claims-16384.xbm",
         "#define a_width 16384\n#define a_height 16384\nstatic char a_bits[] = {0x00,};\n"},
        {"claims-16384.gif", QByteArray::fromHex("4749463839610040004080000000000000ff0000"
                                                 "2c00000000010001000002024401003b")},
        {"claims-16384.ppm", "P6\n16384 16384\n255\n" + QByteArray(500, 'x')},
    };
    for (const auto& c : cases) {
        dir.write(c.name, c.bytes);
        const QString path = dir.path(c.name);
        EXPECT_EQ(messageOf<BitmapLoadingFailed>([&] { decodePictureFile(path, 16384); }),
                  "Loading bitmap failed (" + path.toStdString() + ").")
            << c.name;
    }
    // A file larger than any picture within the cap needs is refused unread (a sparse file
    // here, so the test costs no disk).
    dir.write("vast.bmp", bmp(64, 64, 24, 0, QByteArray(64 * 64 * 3, '\x22')));
    // The bytes at the front are a complete 64 x 64 picture, so the length alone causes the
    // refusal. 16384 * 16384 * 4 is 2^30, and the file is one byte longer.
    ASSERT_EQ(::truncate(dir.str("vast.bmp").c_str(), (1LL << 30) + 1), 0);
    EXPECT_EQ(
        messageOf<BitmapLoadingFailed>([&] { decodePictureFile(dir.path("vast.bmp"), 16384); }),
        "Loading bitmap failed (" + dir.str("vast.bmp") + ").");
}

// A PNG of any colour type and depth, optionally interlaced or with a gAMA chunk, its samples
// made from their position so every kind of pixel occurs.
QByteArray writePng(int colourType, int depth, bool interlaced, double gamma = 0) {
    // 23 is not a multiple of 8, so rows of 1, 2 or 4 bits a sample end inside a byte and exercise
    // the padding bits.
    const int w = 23, h = 17;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    QByteArray out;
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, size_t n) {
            // libpng hands over its output in pieces through this callback; the pointer given to
            // png_set_write_fn comes back from png_get_io_ptr.
            static_cast<QByteArray*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(d), n);
        },
        nullptr);
    png_set_IHDR(png, info, w, h, depth, colourType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        // A palette has 2^depth entries, so every index that the sample bytes can form is valid,
        // and no row below can point outside it.
        std::vector<png_color> palette(1u << depth);
        std::vector<png_byte> alpha(palette.size());
        for (size_t i = 0; i < palette.size(); ++i) {
            palette[i] = {png_byte(i * 37), png_byte(255 - i * 11), png_byte(i * 5)};
            // Wraps modulo 256, which spreads the alphas: entries 0 to 3 get 0, 97, 194 and 35.
            alpha[i] = png_byte(i * 97);
        }
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
        png_set_tRNS(png, info, alpha.data(), int(alpha.size()), nullptr);
    }
    // Zero stands for "no gAMA chunk". The chunk has to be set before png_write_info, which writes
    // it out.
    if (gamma > 0) png_set_gAMA(png, info, gamma);
    png_write_info(png, info);
    const int channels = colourType == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                         : colourType == PNG_COLOR_TYPE_RGB        ? 3
                         : colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                   : 1;
    // Rounded up to whole bytes: 23 one-bit grey pixels take (23 + 7) / 8 = 3 bytes, 23 RGBA
    // pixels of 16 bits take 184.
    const size_t rowBytes = (size_t(w) * channels * depth + 7) / 8;
    // All rows are allocated before their addresses are collected and are not resized afterwards,
    // so the pointers stay valid until png_write_image has run. That call also makes the separate
    // passes of an interlaced file from these same full rows.
    std::vector<std::vector<png_byte>> rows(h, std::vector<png_byte>(rowBytes));
    std::vector<png_bytep> pointers;
    for (int y = 0; y < h; ++y) {
        // Every byte depends on both its column and its row, so swapped, shifted or repeated rows
        // change the result. Byte 2 of row 1 is 58 + 71 + 2 = 131.
        for (size_t i = 0; i < rowBytes; ++i)
            rows[y][i] = png_byte(i * 29 + y * 71 + (i * y) % 13);
        pointers.push_back(rows[y].data());
    }
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// libpng's simplified reader, premultiplied as the decoder premultiplies; 16-bit samples taken as
// sRGB, as viewers take them, not as linear light, libpng's own default.
QImage simplifiedDecode(const QByteArray& bytes) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    // This call fills in width, height, format and flags from the file, so the changes below must
    // come after it and before png_image_finish_read, which converts to the format set then.
    png_image_begin_read_from_memory(&img, bytes.constData(), size_t(bytes.size()));
    img.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    img.format = PNG_FORMAT_RGBA;
    QImage out(int(img.width), int(img.height), QImage::Format_RGBA8888_Premultiplied);
    png_image_finish_read(&img, nullptr, out.bits(), png_int_32(out.bytesPerLine()), nullptr);
    // Multiplies in place with rounding: 200 at alpha 128 gives (25600 + 127) / 255 = 100. Alpha
    // itself is left as read. The comparison with the decoder is exact, so this formula has to
    // round as the decoder does.
    for (int y = 0; y < out.height(); ++y) {
        uchar* p = out.scanLine(y);
        for (int x = 0; x < out.width(); ++x, p += 4)
            for (int c = 0; c < 3; ++c)
                p[c] = uchar((p[c] * p[3] + 127) / 255);
    }
    return out;
}

namespace {

// A TGA file of a picture given as straight RGBA rows, top row first, written as the header
// asks: type 1/2/3 (9/10/11 run-length), bits a pixel, which row comes first, footer or none.
struct Tga {
    int type = 2, bits = 24;
    bool topFirst = false, footer = false;
};

// The width is taken from the first row, so rows must be non-empty and of equal length. A mapped
// picture may have at most 256 distinct colours, as an index is written as one byte, and its map
// entries carry no alpha.
QByteArray tgaFile(const Tga& t, const std::vector<std::vector<QRgb>>& rows) {
    const int h = static_cast<int>(rows.size()), w = static_cast<int>(rows[0].size());
    // Drops the run-length bit: 9, 10 and 11 become 1, 2 and 3, so the pixel layout is chosen once
    // for both the plain and the packed form.
    const int kind = t.type & 7;
    const bool mapped = kind == 1;
    std::vector<QRgb> map;
    if (mapped) {
        // Collects the distinct colours in order of first appearance; a pixel is later written as
        // its colour's position in this list.
        for (const auto& row : rows)
            for (QRgb c : row)
                if (std::find(map.begin(), map.end(), c) == map.end()) map.push_back(c);
    }
    QByteArray out;
    const auto u8 = [&out](int v) { out.append(static_cast<char>(v & 0xff)); };
    const auto u16 = [&](int v) { u8(v), u8(v >> 8); };
    const int alphaBits = t.bits == 32 || (kind == 3 && t.bits == 16) ? 8 : 0;
    // These two lines make up the 18-byte header. The comma operator evaluates from left to right,
    // which keeps the bytes in order. Width lands at bytes 12 and 13 and height at 14 and 15, the
    // places that the refusal test overwrites. 0x20 in the last byte says that the top row comes
    // first.
    u8(3), u8(mapped), u8(t.type), u16(0), u16(static_cast<int>(map.size())), u8(mapped ? 24 : 0);
    u16(0), u16(0), u16(w), u16(h), u8(t.bits), u8(alphaBits | (t.topFirst ? 0x20 : 0));
    // Three bytes of identification text, matching the length in the first header byte. A reader
    // that ignored that length would take them for the map or for pixels.
    out.append("id!");
    for (QRgb c : map)
        u8(qBlue(c)), u8(qGreen(c)), u8(qRed(c));
    std::vector<QByteArray> pixels;
    for (int r = 0; r < h; ++r) {
        // The source rows are top first, so a bottom-first file walks them backwards: with three
        // rows, r = 0 takes row 2.
        for (QRgb c : rows[static_cast<size_t>(t.topFirst ? r : h - 1 - r)]) {
            QByteArray px;
            if (mapped) {
                px.append(static_cast<char>(std::find(map.begin(), map.end(), c) - map.begin()));
            } else if (kind == 3) {
                // Grey pictures are given with equal channels, so red stands for the grey value.
                px.append(static_cast<char>(qRed(c)));
                if (t.bits == 16) px.append(static_cast<char>(qAlpha(c)));
            } else {
                px.append(static_cast<char>(qBlue(c))).append(static_cast<char>(qGreen(c)));
                px.append(static_cast<char>(qRed(c)));
                if (t.bits == 32) px.append(static_cast<char>(qAlpha(c)));
            }
            pixels.push_back(px);
        }
    }
    if (t.type < 9) {
        for (const QByteArray& px : pixels)
            out.append(px);
    } else {
        // Runs of equal pixels, the rest in raw packets; packets run on across rows.
        for (size_t i = 0; i < pixels.size();) {
            // A packet covers at most 128 pixels, because its header byte keeps the count minus
            // one in seven bits; the high bit marks a run. The first row-pair of the colour
            // picture, r r r g b | b b g g, becomes a run of 3 (0x82), a raw packet g b (0x01),
            // then runs of 2 b and 2 g (0x81 each).
            size_t j = i + 1;
            while (j < pixels.size() && j - i < 128 && pixels[j] == pixels[i])
                ++j;
            if (j - i > 1) {
                u8(0x80 | static_cast<int>(j - i - 1));
                out.append(pixels[i]);
            } else {
                // The raw packet stops when the next pixel equals the one before it. The first of
                // such a pair has already gone into the raw packet, so the run that follows starts
                // at the second; no pixel is lost or written twice.
                while (j < pixels.size() && j - i < 128 && pixels[j] != pixels[j - 1])
                    ++j;
                u8(static_cast<int>(j - i - 1));
                for (size_t k = i; k < j; ++k)
                    out.append(pixels[k]);
            }
            i = j;
        }
    }
    if (t.footer) {
        // The 26-byte footer: two four-byte offsets, zero here, then the signature. Its length of
        // 18 is the 17 visible characters and the literal's closing NUL.
        out.append(QByteArray(8, '\0'));
        out.append("TRUEVISION-XFILE.", 18);
    }
    return out;
}

} // namespace

TEST(Decode, TgaFilesOfEveryCommonKindReadWithOrWithoutTheirFooter) {
    const QRgb r = qRgb(200, 30, 10), g = qRgb(20, 180, 40), b = qRgb(10, 40, 220);
    const QRgb k = qRgb(90, 90, 90), half = qRgba(250, 120, 0, 128);
    // Rows that tell top from bottom and left from right, with runs across a row's end.
    const std::vector<std::vector<QRgb>> colour = {
        {r, r, r, g, b}, {b, b, g, g, k}, {k, k, k, r, r}};
    const std::vector<std::vector<QRgb>> grey = {{qRgb(10, 10, 10), qRgb(10, 10, 10)},
                                                 {qRgb(200, 200, 200), qRgb(70, 70, 70)}};
    const std::vector<std::vector<QRgb>> alpha = {{r, half, half}, {qRgba(0, 0, 0, 0), g, b}};
    // Holds the rows by reference, so the three pictures above must outlive the table. Fields of
    // Tga are type, bits, top first, footer.
    const struct {
        Tga tga;
        const std::vector<std::vector<QRgb>>& rows;
    } cases[] = {
        {{2, 24, false, false}, colour}, {{2, 24, false, true}, colour},
        {{2, 24, true, false}, colour},  {{10, 24, false, false}, colour},
        {{10, 24, true, true}, colour},  {{2, 32, true, false}, alpha},
        {{10, 32, false, false}, alpha}, {{3, 8, false, false}, grey},
        {{11, 8, true, false}, grey},    {{11, 16, false, true}, grey},
        {{1, 8, false, false}, colour},  {{9, 8, true, false}, colour},
    };
    for (const auto& c : cases) {
        const QByteArray bytes = tgaFile(c.tga, c.rows);
        const std::string what =
            "type " + std::to_string(c.tga.type) + ", " + std::to_string(c.tga.bits) + " bits" +
            (c.tga.topFirst ? ", top first" : ", bottom first") + (c.tga.footer ? ", footer" : "");
        // By its name, and by its content alone under a name that says nothing.
        for (const char* name : {"cover.tga", "cover.bin"}) {
            QImage img;
            ASSERT_NO_THROW(img = decodePictureData(bytes, name, 16384)) << what << " " << name;
            // Back to straight alpha, so that the pixels can be compared with the QRgb values that
            // the file was made from.
            img.convertTo(QImage::Format_ARGB32);
            ASSERT_EQ(img.size(), QSize(int(c.rows[0].size()), int(c.rows.size()))) << what;
            for (int y = 0; y < img.height(); ++y) {
                for (int x = 0; x < img.width(); ++x) {
                    const QRgb want = c.rows[size_t(y)][size_t(x)], got = img.pixel(x, y);
                    EXPECT_EQ(qAlpha(got), qAlpha(want)) << what << " at " << x << "," << y;
                    // A fully transparent pixel has lost its colour in premultiplying, so only its
                    // alpha can be compared.
                    if (qAlpha(want) == 0) continue;
                    // Opaque colours must match exactly. Half-transparent ones may be off by 2, as
                    // premultiplying and dividing back rounds twice: 250 at alpha 128 is stored as
                    // 125, which comes back as about 249.
                    for (const int shift : {16, 8, 0}) {
                        EXPECT_NEAR(int(got >> shift) & 0xff, int(want >> shift) & 0xff,
                                    qAlpha(want) == 255 ? 0 : 2)
                            << what << " " << name << " at " << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(Decode, TgaFilesThatEndEarlyOrClaimTooMuchAreRefused) {
    // One colour throughout, 30 wide and 40 high. Its colour map therefore has a single entry, and
    // its 1200 pixels pack into ten runs: nine of 128 and one of 48.
    const std::vector<std::vector<QRgb>> rows(40, std::vector<QRgb>(30, qRgb(1, 2, 3)));
    const QByteArray plain = tgaFile({2, 24, false, false}, rows);
    const QByteArray runs = tgaFile({10, 24, false, false}, rows);
    QByteArray mapped = tgaFile({1, 8, false, false}, rows);
    mapped[mapped.size() - 1] = 7; // an index past the map's one entry
    // Keeps the header and the three identification bytes, then adds 64 bytes of pixel data.
    QByteArray huge = plain.left(18 + 3) + QByteArray(64, '\x11');
    huge[12] = huge[13] = huge[14] = huge[15] = '\xff'; // 65535 x 65535
    QByteArray wideRuns = runs;
    wideRuns[12] = wideRuns[13] = '\xff'; // 65535 x 40 from the data of 30 x 40
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"cut short", plain.left(plain.size() - 5)},
        {"cut short in its runs", runs.left(runs.size() - 2)},
        {"an index past its colour map", mapped},
        {"65535 x 65535 from 64 bytes", huge},
        {"runs claiming more than they hold", wideRuns},
        {"its header alone", plain.left(18)},
    };
    for (const auto& c : cases) {
        // Tried under both names, because the .bin name leaves the decoder with the content alone;
        // the message must name the file as given in either case.
        for (const char* name : {"cover.tga", "cover.bin"}) {
            EXPECT_EQ(
                messageOf<BitmapLoadingFailed>([&] { decodePictureData(c.bytes, name, 16384); }),
                std::string("Loading bitmap failed (") + name + ").")
                << c.what;
        }
    }
    // Within the decoders' cap but over the caller's, it says so.
    EXPECT_NE(messageOf<BitmapLoadingFailed>([&] {
                  // The fourth argument limits the number of pixels, not the side: 30 * 40 = 1200
                  // is over 100, though both sides are far below 16384. The message names both
                  // numbers, unlike the plain failure above.
                  decodePictureData(plain, "cover.tga", 16384, 100);
              }).find("30 x 40 pixels is more than the limit of 100"),
              std::string::npos);
}

TEST(Decode, PngRowsEqualLibpngsOwnReaderForEveryKindOfPng) {
    const struct {
        int colourType, depth;
    } kinds[] = {
        {PNG_COLOR_TYPE_GRAY, 1},       {PNG_COLOR_TYPE_GRAY, 4},
        {PNG_COLOR_TYPE_GRAY, 8},       {PNG_COLOR_TYPE_GRAY, 16},
        {PNG_COLOR_TYPE_RGB, 8},        {PNG_COLOR_TYPE_RGB, 16},
        {PNG_COLOR_TYPE_PALETTE, 2},    {PNG_COLOR_TYPE_PALETTE, 8},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 8}, {PNG_COLOR_TYPE_GRAY_ALPHA, 16},
        {PNG_COLOR_TYPE_RGB_ALPHA, 8},  {PNG_COLOR_TYPE_RGB_ALPHA, 16},
    };
    // Untagged files, and files whose gamma is sRGB's, as libpng itself reads them; interlaced
    // ones as their plain twins. (Other gammas go through a profile: ColourTest.)
    for (const auto& k : kinds)
        for (const double gamma : {0.0, 0.45455}) {
            // Decodes one set of samples three ways: by libpng's simplified reader, by the
            // decoder, and by the decoder from the interlaced file. The comparisons are exact, so
            // a difference of 1 in a single channel fails.
            const QByteArray png = writePng(k.colourType, k.depth, false, gamma);
            const QImage expected = simplifiedDecode(png);
            const QImage got = decodePictureData(png, "kind.png", 16384);
            const QImage interlaced =
                decodePictureData(writePng(k.colourType, k.depth, true, gamma), "kind.png", 16384);
            EXPECT_TRUE(got == expected)
                << "colour type " << k.colourType << ", depth " << k.depth << ", gamma " << gamma;
            EXPECT_TRUE(interlaced == got)
                << "colour type " << k.colourType << ", depth " << k.depth << ", gamma " << gamma;
        }
}

TEST(Decode, PixelsThatRunLengthDataLeavesUnwrittenAreClearedNotStrayMemory) {
    // Four red pixels at the start of the bottom row, then an early end-of-bitmap.
    TempDir dir;
    dir.write("early-end.bmp", bmp(8, 8, 8, 1,
                                   QByteArray::fromHex("0401"
                                                       "0001")));
    // 04 01 writes four pixels of palette index 1, and 00 01 ends the bitmap. The other 60 pixels
    // must come out as transparent black, which differs from the palette's own black at index 0,
    // an opaque colour.
    const QImage a = decodePictureFile(dir.path("early-end.bmp"), 16384);
    ASSERT_EQ(a.size(), QSize(8, 8));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const QRgb expected = y == 7 && x < 4 ? qRgba(255, 0, 0, 255) : qRgba(0, 0, 0, 0);
            EXPECT_EQ(a.pixel(x, y), expected) << x << ", " << y;
        }
    // A file that is complete loads as before.
    dir.write("whole.bmp", encodeWithQt(solid(40, 30, Qt::red), "BMP"));
    EXPECT_EQ(decodePictureFile(dir.path("whole.bmp"), 16384).pixelColor(20, 15), QColor(Qt::red));
}

TEST(Decode, LargePicturesAreScaledDownToFitKeepingTheirAspect) {
    TempDir dir;
    dir.write("wide.png", encodeWithQt(solid(300, 100, Qt::green), "PNG"));
    dir.write("tall.jpg", encodeWithQt(solid(90, 200, Qt::green), "JPEG"));
    // The longer side becomes the limit and the other is scaled with it and cut to a whole number:
    // 100 * 64 / 300 = 21.3 gives 21, and 90 * 64 / 200 = 28.8 gives 28. A side equal to the
    // limit, as in the last case, leaves the size alone.
    EXPECT_EQ(decodePictureFile(dir.path("wide.png"), 64).size(), QSize(64, 21));
    EXPECT_EQ(decodePictureFile(dir.path("tall.jpg"), 64).size(), QSize(28, 64));
    EXPECT_EQ(decodePictureFile(dir.path("wide.png"), 300).size(), QSize(300, 100));
}

TEST(Png, WritesStraightAlphaRgbaThatReadsBack) {
    // Premultiplied input: a half-transparent edge pixel, a clear one and an opaque one. Dividing
    // 64 and 32 by 128/255 gives 127.5 and 63.75, read back as 128 and 64.
    render::RgbaImage img{3, 1, {64, 32, 0, 128, 0, 0, 0, 0, 10, 20, 30, 255}};
    const std::vector<std::uint8_t> png = encodePng(img);
    // The signature takes 8 bytes and the IHDR chunk 25. Within it, length, type, width and height
    // take 16 bytes, which puts the bit depth at byte 24 and the colour type at 25.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(std::vector<std::uint8_t>(png.begin(), png.begin() + 8),
              (std::vector<std::uint8_t>{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}));
    EXPECT_EQ(png[24], 8); // bit depth
    EXPECT_EQ(png[25], 6); // colour type: RGBA
    const QImage back = QImage::fromData(png.data(), static_cast<int>(png.size()), "PNG")
                            .convertToFormat(QImage::Format_RGBA8888);
    const uchar* p = back.constScanLine(0);
    // The edge pixel's colour is divided back out: not darkened.
    EXPECT_EQ(std::vector<int>(p, p + 12),
              (std::vector<int>{128, 64, 0, 128, 0, 0, 0, 0, 10, 20, 30, 255}));
}

TEST(Png, AtomicWriteReplacesWholeOrLeavesTheOldFile) {
    TempDir dir;
    dir.write("box.png", "previous");
    writeFileAtomically(dir.str("box.png"), {1, 2, 3});
    EXPECT_EQ(dir.read("box.png"), QByteArray("\x01\x02\x03", 3));
    // The target alone remains, so whatever was used to build the new content is gone after a
    // successful write.
    EXPECT_EQ(dir.entries(), QStringList{"box.png"});

    QDir(dir.path({})).mkdir("sub");
    const std::string intoMissing = dir.str("nowhere/box.png");
    EXPECT_EQ(messageOf<FCreateError>([&] { writeFileAtomically(intoMissing, {1}); }),
              "Cannot create file \"" + intoMissing + "\". No such file or directory");
    // An existing directory is refused as a target, and the checks below show that neither failure
    // touched the earlier file or left anything behind.
    EXPECT_EQ(messageOf<FCreateError>([&] { writeFileAtomically(dir.str("sub"), {1}); }),
              "Cannot create file \"" + dir.str("sub") + "\". Is a directory");
    EXPECT_EQ(dir.read("box.png"), QByteArray("\x01\x02\x03", 3));
    EXPECT_EQ(dir.entries(), (QStringList{"box.png", "sub"}));
}

TEST(Png, AtomicWriteKeepsTheFilesModeAndWritesThroughLinks) {
    TempDir dir;
    dir.write("real.png", "old");
    QFile::setPermissions(dir.path("real.png"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    // The mode is read back from the file and compared later, so the test depends on what was
    // really set. Read for others but not for the group is an uncommon mode that a newly created
    // file would hardly have by chance.
    const auto before = QFile::permissions(dir.path("real.png"));
    QFile::link(dir.path("real.png"), dir.path("link.png"));
    writeFileAtomically(dir.str("link.png"), {7});
    // Had the link itself been replaced by a regular file, this would fail, and real.png would
    // still hold the old content.
    EXPECT_TRUE(QFileInfo(dir.path("link.png")).isSymLink());
    EXPECT_EQ(dir.read("real.png"), QByteArray("\x07", 1));
    EXPECT_EQ(QFile::permissions(dir.path("real.png")), before);

    // ".." after a link to a folder leads where the system takes it: the link target's parent.
    QDir(dir.path({})).mkpath("real/sub");
    QFile::link(dir.path("real/sub"), dir.path("sublink"));
    // Cleaning the path as text would drop "sublink/.." and put x.png in the top directory.
    // Following the link first reaches real/sub, whose parent is real.
    writeFileAtomically(dir.str("sublink/../x.png"), {8});
    EXPECT_EQ(dir.read("real/x.png"), QByteArray("\x08", 1));
    EXPECT_FALSE(QFile::exists(dir.path("x.png")));
    // Hidden entries are listed too, so a temporary with a leading dot would be noticed.
    EXPECT_EQ(
        QDir(dir.path("real")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        (QStringList{"sub", "x.png"}));
}

TEST(FileWrite, WritersOnSeveralThreadsNeverLeaveFilesWritableByEveryone) {
    TempDir dir;
    // A fixed umask of 022 makes the expected mode known, 0666 less 022 = 0644, whatever umask the
    // tests were started with.
    const mode_t saved = ::umask(022);
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([&dir, t] {
            // 2400 files with distinct names, so the writers compete for process-wide state such
            // as the umask and not for the same target.
            for (int i = 0; i < 800; ++i)
                writeFileAtomically(dir.str(QString("f%1-%2").arg(t).arg(i)), {1});
        });
    }
    for (std::thread& w : writers)
        w.join();
    // The umask can be read only by setting it, so this one call both restores the earlier value
    // and returns the one that the writers left. It has to come after the joins.
    const mode_t after = ::umask(saved);
    EXPECT_EQ(after, mode_t(022)) << "the process's umask was changed";
    int open = 0;
    for (const QString& name : dir.entries()) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.str(name).c_str(), &st), 0);
        // Counts the files with a wrong mode and reports once, since thousands of separate
        // failures would hide the proportion.
        open += (st.st_mode & 0777) != 0644;
    }
    EXPECT_EQ(open, 0) << "files not 0644 of " << dir.entries().size();
}

// Reads whatever a writer sends into a FIFO or a socket of that name, on another thread.
std::future<QByteArray> readFromFifo(const std::string& path) {
    // Opening a FIFO for reading blocks until a writer opens it, and the other way round, so both
    // ends need their own thread. The path is captured by value because the thread may outlive the
    // caller's string. readAll ends when the writer closes, so one call serves one write.
    return std::async(std::launch::async, [path] {
        QFile f(QString::fromStdString(path));
        f.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        return f.readAll();
    });
}

TEST(FileWrite, DevicesFifosAndSocketsAreWrittenInPlaceNeverReplaced) {
    TempDir dir;
    const std::vector<std::uint8_t> bytes(70000, 42); // more than a pipe holds at once

    const std::string fifo = dir.str("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto received = readFromFifo(fifo);
    writeFileAtomically(fifo, bytes);
    // get() waits for the reader to see the end of the data, so the size covers everything that
    // was written.
    EXPECT_EQ(received.get().size(), 70000);

    // Through a link, as /dev/stdout reaches a pipe.
    QFile::link(dir.path("fifo"), dir.path("to-fifo"));
    // The first reader finished when its writer closed, so the second write needs a new one.
    received = readFromFifo(fifo);
    writeFileAtomically(dir.str("to-fifo"), {1, 2, 3});
    EXPECT_EQ(received.get(), QByteArray("\x01\x02\x03", 3));
    EXPECT_TRUE(QFileInfo(dir.path("to-fifo")).isSymLink());

    const std::string sock = dir.str("sock");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed and one byte is held back, so the path stays terminated. Bind, below,
    // creates the socket's entry in the directory.
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::listen(listener, 1);
    // The socket is already listening at this point, so a connection made before accept runs waits
    // in the queue and is not refused.
    auto fromSocket = std::async(std::launch::async, [listener] {
        const int c = ::accept(listener, nullptr, nullptr);
        QByteArray got;
        char buf[4096];
        // Reads until the writer closes its end (0) or an error (-1).
        for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;)
            got.append(buf, n);
        ::close(c);
        return got;
    });
    writeFileAtomically(sock, bytes);
    EXPECT_EQ(fromSocket.get().size(), 70000);
    ::close(listener);

    struct stat st {};
    // Making a device node needs root, so this part is left out for other users. Major 1, minor 3
    // is the null device on Linux.
    if (::geteuid() == 0) {
        const std::string null = dir.str("null");
        ASSERT_EQ(::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        writeFileAtomically(null, bytes);
        // lstat looks at the entry itself. If the writer had renamed a temporary over the name,
        // there would be a regular file here.
        ASSERT_EQ(::lstat(null.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::lstat(sock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

TEST(FileWrite, DanglingLinksAndLoopsAreRefusedAndLeftAsTheyWere) {
    TempDir dir;
    QFile::link(dir.path("gone.png"), dir.path("dangling.png"));
    // Each of the two links names the other, so resolving either one never reaches a file.
    QFile::link(dir.path("loop-b"), dir.path("loop-a"));
    QFile::link(dir.path("loop-a"), dir.path("loop-b"));
    // The message names the missing target, which the user would not see from the link's own name.
    EXPECT_EQ(messageOf<FCreateError>([&] { writeFileAtomically(dir.str("dangling.png"), {1}); }),
              "Cannot create file \"" + dir.str("dangling.png") + "\". It is a link to \"" +
                  dir.str("gone.png") + "\", which does not exist");
    EXPECT_EQ(messageOf<FCreateError>([&] { writeFileAtomically(dir.str("loop-a"), {1}); }),
              "Cannot create file \"" + dir.str("loop-a") +
                  "\". Too many levels of symbolic links");
    // gone.png is not in the list either: a write through a dangling link does not create the
    // link's target.
    EXPECT_EQ(dir.entries(), (QStringList{"dangling.png", "loop-a", "loop-b"}));
    EXPECT_EQ(QFileInfo(dir.path("dangling.png")).symLinkTarget(), dir.path("gone.png"));
}

TEST(FileWriteDeathTest, SignalsMidWriteLeaveNoTemporaryAndAFileLimitIsAnError) {
    TempDir dir;
    dir.write("box.png", "previous");
    const std::string target = dir.str("box.png");
    // EXPECT_EXIT runs its block in a child process, so the handlers and the signal do not touch
    // the test program, while the directory is shared and can be inspected afterwards.
    // KilledBySignal demands that the child die of the signal itself; a handler that cleaned up
    // and called exit would fail.
    for (const int sig : {SIGTERM, SIGINT}) {
        EXPECT_EXIT(
            {
                installWriteSignalHandlers();
                writeFileAtomically(target, [sig](const ByteSink& sink) {
                    // Part of the content goes out before the signal is raised inside the
                    // producer, so the write is interrupted with its temporary already made.
                    const std::uint8_t half[3] = {1, 2, 3};
                    sink(half, 3);
                    ::raise(sig);
                });
            },
            ::testing::KilledBySignal(sig), "");
        EXPECT_EQ(dir.entries(), QStringList{"box.png"}) << "signal " << sig;
        EXPECT_EQ(dir.read("box.png"), "previous");
    }
    // Many writes at once, each with its temporary made and part written, then a signal: every
    // temporary goes, whatever the number.
    constexpr int kWriters = 150;
    EXPECT_EXIT(
        {
            installWriteSignalHandlers();
            std::atomic<int> started{0};
            std::vector<std::thread> writers;
            for (int i = 0; i < kWriters; ++i) {
                // These threads are never joined: each stops inside its producer, and the child
                // ends by the signal while all of them are still there.
                writers.emplace_back([&started, &dir, i] {
                    writeFileAtomically(dir.str(QString("w%1.png").arg(i)),
                                        [&started](const ByteSink& sink) {
                                            const std::uint8_t part[3] = {1, 2, 3};
                                            sink(part, 3);
                                            // Counted after the sink has returned, so once the
                                            // count reaches 150 every writer has handed over its
                                            // first bytes, and the signal cannot arrive before
                                            // that.
                                            ++started;
                                            // pause returns after a handled signal, so the loop
                                            // keeps the thread from finishing its write.
                                            for (;;)
                                                ::pause();
                                        });
                });
            }
            while (started.load() < kWriters)
                std::this_thread::yield();
            ::kill(::getpid(), SIGTERM);
            for (;;)
                ::pause();
        },
        ::testing::KilledBySignal(SIGTERM), "");
    // Checked in the parent after the child's death: none of the w files and none of the 150
    // temporaries remain.
    EXPECT_EQ(dir.entries(), QStringList{"box.png"});

    // Past a file-size limit the write fails with the system's reason instead of a SIGXFSZ.
    const auto writePastALimit = [&target] {
        // Runs in the child of the EXPECT_EXIT below, because the file-size limit would otherwise
        // apply to the rest of the test program too. The limit of 4096 bytes falls inside the
        // 10000 to be written.
        installWriteSignalHandlers();
        rlimit limit{};
        limit.rlim_cur = 4096;
        limit.rlim_max = RLIM_INFINITY;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            writeFileAtomically(target, std::vector<std::uint8_t>(10000, 7));
        } catch (const WriteError& e) {
            // Goes to stderr because EXPECT_EXIT matches its pattern against the child's error
            // output. The exit codes tell the outcomes apart: 3 for the expected exception and
            // text, 4 for another text, 5 for no WriteError at all.
            std::fprintf(stderr, "%s\n", e.details().c_str());
            std::exit(e.what() == std::string("Stream write error") ? 3 : 4);
        }
        std::exit(5);
    };
    EXPECT_EXIT(writePastALimit(), ::testing::ExitedWithCode(3),
                "Stream write error \"" + target + "\". File too large");
    EXPECT_EQ(dir.entries(), QStringList{"box.png"});
    EXPECT_EQ(dir.read("box.png"), "previous");
}

// Straight RGBA as libpng's own reader gives it.
std::vector<std::uint8_t> pngPixels(const std::vector<std::uint8_t>& png, int& w, int& h) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    // Returns an empty vector on failure and leaves w and h untouched, so callers check for
    // emptiness before they trust the sizes.
    if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return {};
    img.format = PNG_FORMAT_RGBA;
    // PNG_IMAGE_SIZE depends on the format, so the format has to be set first. The row stride of 0
    // below asks for tightly packed rows, which is the layout that this size assumes.
    std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.data(), 0, nullptr)) return {};
    w = static_cast<int>(img.width);
    h = static_cast<int>(img.height);
    return out;
}

TEST(Png, TheFastWriterKeepsEveryPixelAndLibpngsFileSize) {
    // Premultiplied images of kinds a renderer makes and some it does not: transparent margins,
    // soft edges, smooth gradients, noise; one large enough to be filtered on several threads.
    const auto make = [](int w, int h, int kind) {
        render::RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 0)};
        std::uint32_t seed = 12345;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = img.rgba.data() + (std::size_t(y) * w + x) * 4;
                // A fixed-seed generator whose 32-bit arithmetic wraps, so the noise is the same
                // on each run. It steps for every pixel, but only kind 2 uses the value.
                seed = seed * 1664525 + 1013904223;
                const bool inside = x > w / 4 && x < 3 * w / 4 && y > h / 5 && y < 4 * h / 5;
                // Noise has random alpha. Otherwise the inner box is opaque, the column at x == w
                // / 4 has alpha 96 as a soft edge, and the rest is clear; the box starts one
                // column further right, so the two do not overlap.
                const int a = kind == 2 ? int(seed >> 24) : inside ? 255 : (x == w / 4 ? 96 : 0);
                // The max keeps images one pixel wide or high from dividing by zero.
                const int c[3] = {(x * 255) / std::max(1, w - 1), (y * 255) / std::max(1, h - 1),
                                  kind == 2 ? int((seed >> 8) & 255) : 128};
                // Scaling by a / 255 keeps each colour at or below its alpha, as premultiplied
                // pixels require.
                for (int i = 0; i < 3; ++i)
                    p[i] = static_cast<std::uint8_t>(c[i] * a / 255);
                p[3] = static_cast<std::uint8_t>(a);
            }
        }
        return img;
    };
    const struct {
        int w, h, kind;
    } cases[] = {{1, 1, 1},     {3, 1, 1},     {1, 7, 1},      {64, 64, 1},
                 {630, 439, 1}, {257, 129, 2}, {1500, 2900, 1}};
    for (const auto& c : cases) {
        const render::RgbaImage img = make(c.w, c.h, c.kind);
        const std::vector<std::uint8_t> fast = encodePng(img);
        std::vector<std::uint8_t> reference;
        // The reference comes from the overload that takes explicit settings and a sink, which
        // passes on the encoded bytes in pieces.
        encodePng(img, 6, -1, [&reference](const std::uint8_t* d, std::size_t n) {
            reference.insert(reference.end(), d, d + n);
        });
        int w = 0, h = 0, rw = 0, rh = 0;
        const std::vector<std::uint8_t> got = pngPixels(fast, w, h);
        ASSERT_FALSE(got.empty()) << c.w << "x" << c.h;
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        // Compares decoded pixels and not file bytes, as two valid encoders may filter and
        // compress the same picture differently.
        EXPECT_EQ(got, pngPixels(reference, rw, rh)) << c.w << "x" << c.h;
        // The size is compared from 4096 pixels up; in a tiny file a difference of a few bytes
        // would already exceed 5 percent.
        if (c.w * c.h >= 64 * 64) {
            EXPECT_LE(double(fast.size()), 1.05 * double(reference.size())) << c.w << "x" << c.h;
        }
        // Work split over threads must not let timing influence the output.
        EXPECT_EQ(encodePng(img), fast); // the same bytes every time
    }
}

// A premultiplied image with a soft-edged box of colour on a transparent ground.
render::RgbaImage boxOnTransparency(int w, int h, int left, int top, int right, int bottom) {
    render::RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 0)};
    // right and bottom are exclusive, so a box from 10 to 30 is 20 pixels wide. The trimming test
    // derives its expected crops from that.
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            std::uint8_t* p = img.rgba.data() + (std::size_t(y) * w + x) * 4;
            // Only the left and top edges are soft. There a red of 200 is stored as 200 * 100 /
            // 255 = 78.
            const int a = (x == left || y == top) ? 100 : 255; // anti-aliased edges
            const int c[3] = {200, (x * 7) % 256, (y * 5) % 256};
            for (int i = 0; i < 3; ++i)
                p[i] = static_cast<std::uint8_t>(c[i] * a / 255);
            p[3] = static_cast<std::uint8_t>(a);
        }
    }
    return img;
}

TEST(Png, AStreamedImageInParallelBlocksHasTheWholeImagesPixels) {
    // Rows handed in uneven bands; blocks of 4 MiB end inside bands and between them.
    const int w = 700, h = 3100;
    render::RgbaImage img = boxOnTransparency(w, h, 100, 200, 650, 2900);
    for (std::size_t i = 0; i < img.rgba.size(); i += 4 * 13)
        img.rgba[i + 3] = std::max(img.rgba[i + 3], img.rgba[i]); // keep it premultiplied
    std::vector<std::uint8_t> streamed;
    // The stream takes its size up front, then rows from top to bottom through addRows until all h
    // have been given, then one finish.
    PngStream png(w, h, [&streamed](const std::uint8_t* d, std::size_t n) {
        streamed.insert(streamed.end(), d, d + n);
    });
    // Band heights run 1, 4, 13, 40, 121, 364, 392 and so on. y advances by the band just handed
    // over before the next height is worked out, and min cuts the last band to the rows that are
    // left.
    for (int y = 0, band = 1; y < h; y += band, band = band * 3 % 701 + 1)
        png.addRows(img.pixel(0, y), std::min(band, h - y));
    png.finish();
    int sw = 0, sh = 0, ww = 0, wh = 0;
    const std::vector<std::uint8_t> got = pngPixels(streamed, sw, sh);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(sw, w);
    EXPECT_EQ(sh, h);
    // The picture is 700 * 4 * 3100 bytes, about 8.7 million, so it fills two 4 MiB blocks and
    // starts a third; a mistake at a join would show up here.
    EXPECT_EQ(got, pngPixels(encodePng(img), ww, wh));
    // zlib's own reader takes the joined blocks as one stream, its checksum included.
    EXPECT_LE(double(streamed.size()), 1.05 * double(encodePng(img).size()));
}

TEST(Trim, CutsToTheCoveredPixelsPlusTheMarginPaddingBeyondTheView) {
    // The expected crop is x, y, width, height. For the box 10,20 to 30,25 with margin 4 that is
    // 10 - 4, 20 - 4, 20 + 8 and 5 + 8. The margin is not clipped to the picture, so a box that
    // fills the view gives a negative origin.
    const struct {
        int left, top, right, bottom, margin;
        Crop expected;
    } cases[] = {
        {10, 20, 30, 25, 0, {10, 20, 20, 5}}, {10, 20, 30, 25, 4, {6, 16, 28, 13}},
        {0, 0, 64, 48, 0, {0, 0, 64, 48}},    {0, 0, 64, 48, 3, {-3, -3, 70, 54}},
        {63, 47, 64, 48, 2, {61, 45, 5, 5}},
    };
    for (const auto& c : cases) {
        const render::RgbaImage img = boxOnTransparency(64, 48, c.left, c.top, c.right, c.bottom);
        const std::optional<Crop> crop = coveredBounds(img, c.margin);
        ASSERT_TRUE(crop);
        EXPECT_EQ(*crop, c.expected) << c.left << "," << c.top << " margin " << c.margin;
        const render::RgbaImage out = cropped(img, *crop);
        ASSERT_EQ(out.width, crop->width);
        ASSERT_EQ(out.height, crop->height);
        for (int y = 0; y < out.height; ++y) {
            for (int x = 0; x < out.width; ++x) {
                // Maps a pixel of the cut-out back to the source. With the crop at -3, output
                // column 0 is source column -3, outside the picture.
                const int sx = x + crop->x, sy = y + crop->y;
                const bool inside = sx >= 0 && sy >= 0 && sx < img.width && sy < img.height;
                const std::uint8_t* got = out.pixel(x, y);
                if (inside) {
                    ASSERT_EQ(std::memcmp(got, img.pixel(sx, sy), 4), 0) << x << "," << y;
                } else {
                    ASSERT_EQ(got[3], 0) << x << "," << y; // the margin beyond is transparent
                }
            }
        }
    }
    // With no covered pixel there is no box to put a margin around, so the result is empty
    // whatever the margin.
    EXPECT_FALSE(coveredBounds(render::RgbaImage{8, 8, std::vector<std::uint8_t>(256, 0)}, 5));
}

TEST(WebP, LosslessKeepsThePngsPixelsAndLossyKeepsItsAlpha) {
    const render::RgbaImage img = boxOnTransparency(120, 90, 20, 10, 100, 80);
    // Both formats go through the same decoder, so the comparison is between premultiplied pixels
    // from one path. The large maximum side keeps scaling out of it.
    const auto decoded = [](const std::vector<std::uint8_t>& bytes, const char* name) {
        return decodePictureData(
            QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())), name,
            1 << 20);
    };
    const QImage fromPng = decoded(encodePng(img), "shot.png");
    // A quality of -1 asks for lossless output; the 75 further down gives the lossy kind.
    const std::vector<std::uint8_t> webp = encodeWebp(img, -1);
    // A WebP file opens with "RIFF" and a four-byte size, so its own tag stands at bytes 8 to 11.
    ASSERT_EQ(std::string(webp.begin() + 8, webp.begin() + 12), "WEBP");
    const QImage lossless = decoded(webp, "shot.webp");
    ASSERT_EQ(lossless.size(), QSize(120, 90));
    // Straight alpha, edges not darkened, the ground fully transparent: the PNG's pixels.
    EXPECT_EQ(lossless, fromPng);

    const QImage lossy = decoded(encodeWebp(img, 75), "shot.webp");
    ASSERT_EQ(lossy.size(), QSize(120, 90));
    // Lossy coding may change colours, but here the alpha must be identical at every pixel, or the
    // cut-out's outline would change.
    for (int y = 0; y < 90; ++y) {
        for (int x = 0; x < 120; ++x) {
            ASSERT_EQ(qAlpha(lossy.pixel(x, y)), qAlpha(fromPng.pixel(x, y))) << x << "," << y;
        }
    }
    // WebP allows at most 16383 pixels a side, so one more must raise an error and not give a
    // damaged file.
    EXPECT_THROW(encodeWebp(render::RgbaImage{16384, 1, std::vector<std::uint8_t>(16384 * 4)}, -1),
                 BitmapSavingFailed);
}

TEST(Png, AFailingOutputStopsTheEncoderWithItsOwnException) {
    const QImage picture = builtinSidePictureImage();
    // The rows are copied as one block, which needs a picture without padding between rows: four
    // bytes a pixel gives 250 * 4 = 1000 bytes a row. It is opaque, so its straight and
    // premultiplied pixels are the same.
    const render::RgbaImage image{
        picture.width(), picture.height(),
        std::vector<std::uint8_t>(picture.constBits(),
                                  picture.constBits() + picture.sizeInBytes())};
    int calls = 0;
    EXPECT_THROW(encodePng(image, 6, -1,
                           [&calls](const std::uint8_t*, std::size_t) {
                               // Fails on the second call, when part of the output has already
                               // been accepted. The exception must come through the encoder with
                               // its type unchanged, not turned into an encoding error.
                               if (++calls == 2) throw std::bad_alloc();
                           }),
                 std::bad_alloc);
    EXPECT_THROW(encodePng(image, 6, -1,
                           [](const std::uint8_t*, std::size_t) {
                               throw WriteError("box.png", "No space left on device");
                           }),
                 WriteError);
    // The same demand on the overload without settings.
    EXPECT_THROW(encodePng(image,
                           [](const std::uint8_t*, std::size_t) {
                               throw WriteError("box.png", "No space left on device");
                           }),
                 WriteError);
    // The encoder is whole again for the next image.
    EXPECT_FALSE(encodePng(image).empty());
}

TEST(BuiltinPictures, AreOpaqueBlueWavesOfTheirSizes) {
    struct Case {
        // r, g and b below are the picture's mean colour, checked to within 3, so the test allows
        // small changes in the pattern but not a different picture.
        QImage picture;
        int size;
        int r, g, b;
    } cases[] = {{builtinMainPictureImage(), 2501, 47, 111, 172},
                 {builtinSidePictureImage(), 250, 28, 66, 106}};
    for (const Case& c : cases) {
        ASSERT_EQ(c.picture.size(), QSize(c.size, c.size));
        double sum[3] = {0, 0, 0};
        int opaque = 0, distinct = 0;
        QRgb previous = 0;
        for (int y = 0; y < c.size; ++y) {
            const uchar* p = c.picture.constScanLine(y);
            for (int x = 0; x < c.size; ++x, p += 4) {
                for (int k = 0; k < 3; ++k)
                    sum[k] += p[k];
                opaque += p[3] == 255;
                const QRgb v = qRgb(p[0], p[1], p[2]);
                // Counts changes from one pixel to the next, also from the end of a row to the
                // start of the following one. The first pixel counts as a change, because qRgb
                // sets alpha to 255 and previous starts at 0.
                distinct += v != previous;
                previous = v;
            }
        }
        const double n = double(c.size) * c.size;
        EXPECT_EQ(opaque, n);
        EXPECT_NEAR(sum[0] / n, c.r, 3);
        EXPECT_NEAR(sum[1] / n, c.g, 3);
        EXPECT_NEAR(sum[2] / n, c.b, 3);
        // More than one pixel in twenty has to differ from its predecessor: over 3125 for the
        // picture of 250 x 250.
        EXPECT_GT(distinct, n / 20); // a pattern, not a flat fill
    }
}

// Each row's filter as the PNG book defines the five and libpng's heuristic picks among them
// (the least sum of bytes read as signed, the first of equals), byte by byte.
TEST(PngFilter, RowsFilterAsTheDefinitionSaysWhateverTheirSpan) {
    // Builds all five candidate rows in full and keeps the one with the least sum. It is slow and
    // plain on purpose, as it serves as the standard for filterRow.
    const auto reference = [](const std::vector<std::uint8_t>& row,
                              const std::vector<std::uint8_t>& up) {
        const std::size_t n = row.size();
        std::vector<std::uint8_t> best;
        long bestSum = -1;
        for (int k = 0; k < 5; ++k) {
            // Byte 0 holds the filter's number and is left out of the sum; the filtered bytes
            // start at index 1.
            std::vector<std::uint8_t> f(n + 1, static_cast<std::uint8_t>(k));
            long sum = 0;
            for (std::size_t i = 0; i < n; ++i) {
                // Neighbours at a distance of one RGBA pixel: a is the same channel to the left, b
                // above, c above left. Left of the first pixel they count as 0.
                const int x = row[i], a = i >= 4 ? row[i - 4] : 0, b = up[i],
                          c = i >= 4 ? up[i - 4] : 0;
                // The fifth predictor takes the neighbour nearest to a + b - c, preferring a, then
                // b, then c when equal. With a = 10, b = 20, c = 5 the estimate is 25, the
                // distances are 15, 5 and 20, and b is chosen.
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                          pc = std::abs(p - c);
                const int pred[5] = {0, a, b, (a + b) / 2,
                                     pa <= pb && pa <= pc ? a : (pb <= pc ? b : c)};
                // The difference wraps modulo 256, and the sum reads it as signed: 3 - 5 is stored
                // as 254 and counts as 2.
                f[i + 1] = static_cast<std::uint8_t>(x - pred[k]);
                sum += std::abs(static_cast<int>(static_cast<std::int8_t>(f[i + 1])));
            }
            // The strict comparison keeps the earlier filter when sums are equal; with <= the
            // later one would win and the rows would differ from filterRow's.
            if (bestSum < 0 || sum < bestSum) bestSum = sum, best = f;
        }
        return best;
    };
    std::uint32_t seed = 12345;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int trial = 0; trial < 400; ++trial) {
        // Whole RGBA pixels, from 4 to 280 bytes.
        const std::size_t n = 4 * (1 + next() % 70);
        std::vector<std::uint8_t> row(n, 0), up(n, 0);
        // Zero margins of any width around content that is noisy, smooth or flat.
        const std::size_t lo = next() % n, hi = lo + next() % (n - lo + 1);
        const int kind = trial % 3;
        for (std::size_t i = lo; i < hi; ++i) {
            // Noise, a ramp or a constant. In the ramp the row above is larger by 1 throughout,
            // and in the flat kind both rows are equal, which gives the filters near-ties and
            // exact ties to settle.
            row[i] = static_cast<std::uint8_t>(kind == 0 ? next() >> 24 : kind == 1 ? i * 3 : 200);
            up[i] = static_cast<std::uint8_t>(kind == 0   ? next() >> 24
                                              : kind == 1 ? i * 3 + 1
                                                          : 200);
        }
        image::png::FilterScratch scratch(n);
        std::vector<std::uint8_t> out(n + 1, 0);
        image::png::filterRow(row.data(), up.data(), n, scratch, out.data());
        const std::vector<std::uint8_t> want = reference(row, up);
        // Both rows are zero throughout, so the output must be filter number 0 and zeros: all five
        // candidates sum to 0 and the first one wins.
        if (lo == hi) {
            EXPECT_EQ(out, std::vector<std::uint8_t>(n + 1, 0));
        } else {
            ASSERT_EQ(out, want) << "trial " << trial << ", " << n << " bytes";
        }
    }
}
