/*
 * Tells whether bytes start an SVG document, and works out such a document's own size in whole
 * pixels. The first test scans raw bytes up to the root's name; the second parses as far as the
 * root's start tag and reads its width, height and viewBox. Lengths that cannot be used count as
 * absent, so the size falls back on the viewBox before the document is refused.
 */
#include "Svg.h"

#include "ImageError.h"
#include "LoadFailure.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

namespace image {
namespace {

// A length in CSS pixels; nothing for percentages, font-relative units and junk.
std::optional<double> cssPixels(QStringView text) {
    text = text.trimmed();
    qsizetype unitAt = text.size();
    // Splits off trailing letters: "12.5mm" becomes "12.5" and "mm". A percent sign is no letter,
    // so it stays with the number and makes the conversion fail.
    while (unitAt > 0 && text[unitAt - 1].isLetter())
        --unitAt;
    bool ok = false;
    const double number = text.left(unitAt).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number) || number <= 0) return std::nullopt;
    const QStringView unit = text.mid(unitAt);
    static const struct {
        const char* unit;
        double pixels;
    } units[] = {{"", 1},           {"px", 1},         {"pt", 96.0 / 72}, {"pc", 16},
                 {"mm", 96 / 25.4}, {"cm", 96 / 2.54}, {"in", 96}};
    for (const auto& u : units) {
        if (unit.compare(QLatin1String(u.unit), Qt::CaseInsensitive) == 0) return number * u.pixels;
    }
    return std::nullopt;
}

// Splits at spaces, then commas, so "0,0 24 24" yields four numbers. Only the last two, width and
// height, are returned.
std::optional<QSizeF> viewBoxSize(QStringView text) {
    const QList<QStringView> parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QList<double> numbers;
    for (QStringView part : parts) {
        for (QStringView piece : part.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = false;
            numbers << piece.trimmed().toDouble(&ok);
            if (!ok) return std::nullopt;
        }
    }
    if (numbers.size() != 4 || !(numbers[2] > 0) || !(numbers[3] > 0) ||
        !std::isfinite(numbers[2]) || !std::isfinite(numbers[3])) {
        return std::nullopt;
    }
    return QSizeF(numbers[2], numbers[3]);
}

// Rounds to at least 1, so 0.3 becomes 1. From 2^30 up, and for infinity or NaN, gives -1, which
// makes the caller's QSize invalid.
int wholePixels(double v) {
    return v < (1 << 30) ? std::max(1, static_cast<int>(std::lround(v))) : -1;
}

} // namespace

bool looksLikeSvg(const QByteArray& head) {
    // By hand rather than by QXmlStreamReader, which reports nothing of a root element whose
    // start tag the head cuts short. What may come before the root: a byte order mark, white
    // space, the XML declaration and other instructions, comments and a DOCTYPE (whose internal
    // subset, in brackets, may hold '>').
    QByteArrayView s(head);
    if (s.startsWith("\xEF\xBB\xBF")) s = s.sliced(3);
    // Each pass skips white space and one item before the root; an item without its end in these
    // bytes means no.
    for (;;) {
        while (!s.isEmpty() && std::isspace(static_cast<unsigned char>(s.front())))
            s = s.sliced(1);
        qsizetype end = -1;
        if (s.startsWith("<?")) {
            end = s.indexOf("?>");
            if (end >= 0) end += 2;
        } else if (s.startsWith("<!--")) {
            end = s.indexOf("-->");
            if (end >= 0) end += 3;
        } else if (s.startsWith("<!DOCTYPE")) {
            // A '>' counts only outside brackets: in <!DOCTYPE svg [<!ENTITY a "b">]> the first is
            // passed over at depth 1, the second ends the item.
            int brackets = 0;
            for (qsizetype i = 9; i < s.size() && end < 0; ++i) {
                if (s[i] == '[') ++brackets;
                if (s[i] == ']') --brackets;
                if (s[i] == '>' && brackets <= 0) end = i + 1;
            }
        } else {
            break;
        }
        if (end < 0) return false;
        s = s.sliced(end);
    }
    if (!s.startsWith("<")) return false;
    qsizetype nameEnd = 1;
    while (nameEnd < s.size() && !std::isspace(static_cast<unsigned char>(s[nameEnd])) &&
           s[nameEnd] != '>' && s[nameEnd] != '/')
        ++nameEnd;
    if (nameEnd == s.size()) return false; // the name may go on
    const QByteArrayView tag = s.sliced(1, nameEnd - 1);
    return tag == "svg" || tag.endsWith(":svg");
}

QSize svgSize(const QByteArray& bytes, const QString& name) {
    if (bytes.size() > kMaxSvgBytes) loadingFailed(name);
    QXmlStreamReader xml(bytes);
    // Stops at the first element, or at the end or a parse error, which the next check refuses.
    while (!xml.atEnd() && xml.readNext() != QXmlStreamReader::StartElement) {
    }
    if (!xml.isStartElement() || xml.name() != QLatin1String("svg")) loadingFailed(name);
    const QXmlStreamAttributes a = xml.attributes();
    const std::optional<double> w = cssPixels(a.value(QLatin1String("width")));
    const std::optional<double> h = cssPixels(a.value(QLatin1String("height")));
    const std::optional<QSizeF> box = viewBoxSize(a.value(QLatin1String("viewBox")));
    // One given side is scaled by the viewBox: width 200 with a 100 by 50 box gives height 200 *
    // 50 / 100 = 100.
    QSizeF size;
    if (w && h)
        size = QSizeF(*w, *h);
    else if (w && box)
        size = QSizeF(*w, *w * box->height() / box->width());
    else if (h && box)
        size = QSizeF(*h * box->width() / box->height(), *h);
    else if (box)
        size = *box;
    else
        loadingFailed(name);
    const QSize whole(wholePixels(size.width()), wholePixels(size.height()));
    if (!whole.isValid()) loadingFailed(name);
    return whole;
}

} // namespace image
