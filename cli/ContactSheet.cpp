/*
 * Gathers small thumbnails of a batch's shots while it runs and at the end draws them into one PNG
 * grid, with the manifest line number under each picture. Lines are announced in manifest order
 * and may end in any order, on any thread; a mutex guards the shared cells. Thumbnails wait
 * compressed in a file beside the sheet, with only their offsets and sizes kept in memory. The
 * final write reads them back and paints one row of cells at a time, so memory does not grow with
 * the height of the sheet.
 */
#include "ContactSheet.h"

#include "FileWrite.h"
#include "Files.h"
#include "ImageError.h"
#include "PngStream.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <unistd.h>

namespace cli {
namespace {

constexpr int kPad = 6, kLabel = 16;
constexpr int kCellWidth = ContactSheet::kThumbnailEdge + 2 * kPad;
// From the top: a pad, the thumbnail square, then a pad and label band that holds the number, and
// a last pad. That makes a cell 28 pixels taller than the thumbnail edge.
constexpr int kCellHeight = ContactSheet::kThumbnailEdge + kPad + kLabel + kPad;
// Wide enough to see a catalogue at a glance, and a row of cells of a few megabytes at most.
constexpr int kMostColumns = 48;

struct Rgb {
    std::uint8_t r, g, b;
};
constexpr Rgb kSheet{236, 236, 236}, kCheckLight{255, 255, 255}, kCheckDark{214, 214, 214},
    kText{51, 51, 51}, kFailed{198, 40, 40}, kFailedGround{251, 228, 228}, kSkipped{150, 150, 150},
    kSkippedGround{222, 222, 222};

// Digits 3 x 5, a row of three bits each, drawn twice as large.
constexpr std::uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};
// A digit is 6 pixels wide and 10 tall once doubled; the advance of 8 leaves a gap of 2 before the
// next.
constexpr int kDigitScale = 2, kDigitAdvance = 4 * kDigitScale;

// Waiting is what a line keeps if the batch stops before it ends; it is then drawn like a failed
// one.
enum class Ending : std::uint8_t { Waiting, Shot, Failed, Skipped };

// A cell has a picture only when its state is Shot and its offset is not negative. A shot whose
// thumbnail was not stored keeps offset -1 and is drawn with the red cross.
struct Cell {
    long long line = 0;
    Ending state = Ending::Waiting;
    std::uint16_t width = 0, height = 0;
    std::int64_t offset = -1; // of its compressed thumbnail in the waiting file
    std::uint32_t bytes = 0;
};

// An RGBA strip, four bytes a pixel with no padding between rows, so its data can go to the PNG
// writer as it is. The painting here leaves pixels opaque.
class Canvas {
public:
    Canvas(int width, int height) : width_(width), height_(height) {
        rgba_.resize(static_cast<std::size_t>(width) * height * 4);
    }
    std::uint8_t* row(int y) { return rgba_.data() + static_cast<std::size_t>(y) * width_ * 4; }
    const std::uint8_t* data() const { return rgba_.data(); }

    // Clipped to the canvas, so a rectangle may hang over an edge; set() has no such check and
    // relies on its caller for coordinates inside.
    void fill(int x, int y, int w, int h, Rgb c) {
        for (int j = std::max(0, y); j < std::min(height_, y + h); ++j)
            for (int i = std::max(0, x); i < std::min(width_, x + w); ++i)
                set(i, j, c);
    }
    void set(int x, int y, Rgb c) {
        std::uint8_t* p = row(y) + static_cast<std::size_t>(x) * 4;
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
    }
    // A premultiplied picture laid over what is there.
    void lay(int x, int y, const std::uint8_t* rgba, int w, int h) {
        // Nothing is clipped here: the picture must lie wholly inside the canvas.
        for (int j = 0; j < h; ++j) {
            std::uint8_t* o = row(y + j) + static_cast<std::size_t>(x) * 4;
            const std::uint8_t* p = rgba + static_cast<std::size_t>(j) * w * 4;
            for (int i = 0; i < w; ++i, o += 4, p += 4) {
                // The colour is already multiplied by its alpha, so only the ground is scaled, and
                // 127 rounds the division. A value of 100 at alpha 128 over 255 gives 100 + (255 *
                // 127 + 127) / 255 = 227. The canvas alpha is left at 255.
                const int rest = 255 - p[3];
                for (int c = 0; c < 3; ++c)
                    o[c] = static_cast<std::uint8_t>(p[c] + (o[c] * rest + 127) / 255);
            }
        }
    }
    void number(long long value, int centreX, int top, Rgb c) {
        const std::string digits = std::to_string(value);
        // The gap after the last digit is not counted, so the number is truly centred: two digits
        // take 2 * 8 - 2 = 14 pixels and start 7 left of the centre.
        const int width = static_cast<int>(digits.size()) * kDigitAdvance - kDigitScale;
        int x = centreX - width / 2;
        for (char d : digits) {
            // The value must not be negative, as a minus sign would index outside the table.
            const auto& glyph = kDigits[d - '0'];
            for (int gy = 0; gy < 5; ++gy)
                for (int gx = 0; gx < 3; ++gx)
                    if (glyph[gy] & (4 >> gx))
                        fill(x + gx * kDigitScale, top + gy * kDigitScale, kDigitScale, kDigitScale,
                             c);
            x += kDigitAdvance;
        }
    }

private:
    int width_, height_;
    std::vector<std::uint8_t> rgba_;
};

} // namespace

// The mutex guards the cells, the end offset and the write error; the path and descriptor are set
// by the constructor and stay as they are.
struct ContactSheet::State {
    std::string path;
    int fd = -1;
    std::mutex mutex;
    std::vector<Cell> cells;
    std::int64_t end = 0;
    int writeError = 0;

    Cell* cellOf(long long line) {
        // The binary search needs the cells sorted by line, which holds because new lines are
        // appended in rising order.
        const auto it = std::lower_bound(cells.begin(), cells.end(), line,
                                         [](const Cell& c, long long l) { return c.line < l; });
        return it != cells.end() && it->line == line ? &*it : nullptr;
    }
    // A line not seen before goes to the back, so it must be greater than those already there. The
    // reference is good only under the lock, since a later append may move the cells.
    Cell& cellFor(long long line) {
        if (Cell* c = cellOf(line)) return *c;
        cells.push_back({line});
        return cells.back();
    }
};

ContactSheet::ContactSheet(std::string path) : d(std::make_unique<State>()) {
    d->path = std::move(path);
    std::error_code ec;
    if (std::filesystem::is_directory(d->path, ec)) {
        throw std::runtime_error("cannot write the contact sheet \"" + d->path +
                                 "\": it is a folder");
    }
    // A link to nothing could come to name a shot of this run by the time the sheet is written;
    // the writer refuses it then anyway.
    if (int error = 0; platform::isBrokenLink(d->path, error)) {
        throw std::runtime_error("cannot write the contact sheet \"" + d->path + "\": " +
                                 (error == ENOENT ? std::string("it is a link to nothing")
                                                  : image::systemMessage(error)));
    }
    // A bare name such as "sheet.png" has an empty parent, which here means the current folder.
    // Opening the waiting file now makes a folder that cannot take it fail before any shot is
    // rendered.
    std::filesystem::path folder = std::filesystem::path(d->path).parent_path();
    if (folder.empty()) folder = ".";
    d->fd = platform::unnamedFileIn(folder.string());
    if (d->fd < 0) {
        throw std::runtime_error("cannot write the contact sheet \"" + d->path +
                                 "\": " + image::systemMessage(errno));
    }
}

ContactSheet::~ContactSheet() {
    if (d->fd >= 0) ::close(d->fd);
}

// Must be called before the line is handed to the renderer: endings come in any order, and a later
// line ending first would otherwise leave the cells unsorted.
void ContactSheet::addLine(long long line) {
    const std::lock_guard lock(d->mutex);
    d->cellFor(line);
}

void ContactSheet::shot(long long line, const render::RgbaImage& thumbnail) {
    // Compressed before the lock is taken, so other endings need not wait for it; level 1 favours
    // speed over size.
    const QByteArray packed = qCompress(reinterpret_cast<const uchar*>(thumbnail.rgba.data()),
                                        static_cast<qsizetype>(thumbnail.rgba.size()), 1);
    const std::lock_guard lock(d->mutex);
    Cell& cell = d->cellFor(line);
    cell.state = Ending::Shot;
    // The state is already Shot here, but with no offset stored. After one write error no more
    // thumbnails are written, as the sheet can no longer be made.
    if (thumbnail.width < 1 || thumbnail.width > kThumbnailEdge || thumbnail.height < 1 ||
        thumbnail.height > kThumbnailEdge || d->writeError != 0)
        return;
    for (qsizetype done = 0; done < packed.size();) {
        const long long n =
            platform::writeAt(d->fd, packed.constData() + done,
                              static_cast<std::size_t>(packed.size() - done), d->end + done);
        // An interrupted write is tried again and a short one goes on from where it stopped; a
        // write of nothing counts as EIO, or the loop might never end.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            d->writeError = n < 0 ? errno : EIO;
            return;
        }
        done += n;
    }
    // Set only once the whole thumbnail is in the file, so an offset never points at half of one.
    cell.width = static_cast<std::uint16_t>(thumbnail.width);
    cell.height = static_cast<std::uint16_t>(thumbnail.height);
    cell.offset = d->end;
    cell.bytes = static_cast<std::uint32_t>(packed.size());
    d->end += packed.size();
}

// Also used for a line that was never announced, such as one that could not be parsed; its cell is
// then made here.
void ContactSheet::failed(long long line) {
    const std::lock_guard lock(d->mutex);
    d->cellFor(line).state = Ending::Failed;
}

void ContactSheet::skipped(long long line) {
    const std::lock_guard lock(d->mutex);
    d->cellFor(line).state = Ending::Skipped;
}

// Call it after the last shot has ended: it holds the lock throughout, and lines still waiting are
// drawn as failed.
void ContactSheet::write() {
    const std::lock_guard lock(d->mutex);
    if (d->writeError != 0) {
        throw std::runtime_error("cannot write the contact sheet \"" + d->path +
                                 "\": " + image::systemMessage(d->writeError));
    }
    const long long count = static_cast<long long>(d->cells.size());
    // As near square as the column limit allows. Ten cells give ceil(3.16) = 4 columns and (10 +
    // 3) / 4 = 3 rows; 2400 give 49, cut to 48, and 50 rows. With no cells at all, one blank cell
    // is drawn, so the picture is never empty.
    const int columns = static_cast<int>(std::clamp<long long>(
        static_cast<long long>(std::ceil(std::sqrt(static_cast<double>(count)))), 1, kMostColumns));
    const long long rows = std::max(1LL, (count + columns - 1) / columns);
    const long long height = rows * kCellHeight;
    // Checked in 64 bits before the height is narrowed to int below.
    if (height > (1LL << 30)) {
        throw std::runtime_error("the contact sheet of " + std::to_string(count) +
                                 " shots would be too tall for a PNG");
    }
    const int width = columns * kCellWidth;
    try {
        image::writeFileAtomically(d->path, [&](const image::ByteSink& sink) {
            image::PngStream png(width, static_cast<int>(height), sink);
            Canvas canvas(width, kCellHeight);
            std::vector<std::uint8_t> packed, thumb;
            for (long long r = 0; r < rows; ++r) {
                // The one strip is reused, so it is cleared of the row before; in a last row that
                // is not full, the places left over stay plain.
                canvas.fill(0, 0, width, kCellHeight, kSheet);
                for (int c = 0; c < columns; ++c) {
                    const long long i = r * columns + c;
                    if (i >= count) break;
                    const Cell& cell = d->cells[static_cast<std::size_t>(i)];
                    const int x = c * kCellWidth + kPad, y = kPad, e = kThumbnailEdge;
                    Rgb ink = kText;
                    if (cell.state == Ending::Shot && cell.offset >= 0) {
                        // A checkerboard under the shot alone shows its shape and where it
                        // is transparent.
                        const int w = cell.width, h = cell.height;
                        const int tx = x + (e - w) / 2, ty = y + (e - h) / 2;
                        // Squares of 8 pixels, cut at the thumbnail's edge: a width of 20 gives 8,
                        // 8 and 4.
                        for (int j = 0; j < h; j += 8)
                            for (int k = 0; k < w; k += 8)
                                canvas.fill(tx + k, ty + j, std::min(8, w - k), std::min(8, h - j),
                                            (j / 8 + k / 8) % 2 ? kCheckDark : kCheckLight);
                        packed.resize(cell.bytes);
                        std::size_t got = 0;
                        while (got < packed.size()) {
                            const long long n =
                                platform::readAt(d->fd, packed.data() + got, packed.size() - got,
                                                 cell.offset + static_cast<std::int64_t>(got));
                            if (n < 0 && errno == EINTR) continue;
                            // Reading nothing means the file ended before the thumbnail did.
                            if (n <= 0) {
                                throw std::runtime_error(
                                    "cannot write the contact sheet \"" + d->path +
                                    "\": its thumbnails cannot be read back: " +
                                    image::systemMessage(n < 0 ? errno : EIO));
                            }
                            got += static_cast<std::size_t>(n);
                        }
                        const QByteArray pixels =
                            qUncompress(packed.data(), static_cast<qsizetype>(packed.size()));
                        // Unpacking bad data gives an empty array; the size check then leaves the
                        // bare checkerboard rather than reading past the pixels.
                        if (pixels.size() == static_cast<qsizetype>(cell.width) * cell.height * 4) {
                            canvas.lay(tx, ty,
                                       reinterpret_cast<const std::uint8_t*>(pixels.constData()), w,
                                       h);
                        }
                    } else if (cell.state == Ending::Skipped) {
                        canvas.fill(x, y, e, e, kSkippedGround);
                        ink = kSkipped;
                    } else {
                        // Failed, or never ended (a stopped run): a red cross.
                        canvas.fill(x, y, e, e, kFailedGround);
                        // Two diagonals of 3 by 3 dots, the second mirrored from the right, both
                        // kept 8 pixels from the corners.
                        for (int t = 8; t < e - 8; ++t) {
                            canvas.fill(x + t - 1, y + t - 1, 3, 3, kFailed);
                            canvas.fill(x + e - 1 - t - 1, y + t - 1, 3, 3, kFailed);
                        }
                        ink = kFailed;
                    }
                    // The digits are 10 tall, so (6 + 16 - 10) / 2 = 6 centres them in the band
                    // under the thumbnail.
                    canvas.number(cell.line, x + e / 2, y + e + (kPad + kLabel - 10) / 2, ink);
                }
                png.addRows(canvas.data(), kCellHeight);
            }
            png.finish();
        });
    } catch (const image::WriteError& e) {
        throw std::runtime_error("cannot write the contact sheet: " + e.details());
    } catch (const image::ImageError& e) {
        throw std::runtime_error("cannot write the contact sheet \"" + d->path + "\": " + e.what());
    }
}

} // namespace cli
