#include "SvgCheck.h"

#include "ImageError.h"
#include "Svg.h"
#include "SvgPngCheck.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace image {
namespace {

[[noreturn]] void damaged(const QString& name) {
    throw BitmapLoadingFailed(
        QStringLiteral("Loading bitmap failed (%1).").arg(name).toStdString());
}

[[noreturn]] void refused(const QString& name, const QString& reason) {
    throw BitmapLoadingFailed(
        QStringLiteral("Loading bitmap failed (%1): %2.").arg(name, reason).toStdString());
}

[[noreturn]] void outsideReference(const QString& name, QStringView reference) {
    QString shown = reference.trimmed().toString();
    if (shown.size() > 80) shown = shown.left(77) + QStringLiteral("...");
    refused(name, QStringLiteral("the SVG refers to \"%1\", outside itself").arg(shown));
}

bool startsWith(QStringView s, QLatin1String prefix) {
    return s.startsWith(prefix, Qt::CaseInsensitive);
}

// The pixel count a data: picture's header claims, or -1 when it cannot tell. PNG's is read
// here: Qt's PNG reader lets libpng print what it cannot read to standard error.
qint64 claimedPixels(const QByteArray& picture, const char* format) {
    if (qstrcmp(format, "png") == 0) {
        if (picture.size() < 24 || picture.mid(12, 4) != "IHDR") return -1;
        const auto big = [&picture](int at) {
            std::uint32_t v = 0;
            for (int i = 0; i < 4; ++i)
                v = (v << 8) | static_cast<unsigned char>(picture[at + i]);
            return qint64(v);
        };
        return big(16) * big(20);
    }
    QByteArray data = picture; // shared, not copied
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    const QSize size = reader.size();
    return size.isValid() ? qint64(size.width()) * size.height() : -1;
}

const char* rasterFormat(const QByteArray& p) {
    if (p.startsWith("\x89PNG\r\n\x1a\n")) return "png";
    if (p.startsWith("\xFF\xD8\xFF")) return "jpeg";
    if (p.startsWith("GIF87a") || p.startsWith("GIF89a")) return "gif";
    if (p.size() >= 12 && p.startsWith("RIFF") && p.mid(8, 4) == "WEBP") return "webp";
    return nullptr;
}

// The reader Qt picks for the bytes by their content, as it does for a data: picture. Which
// reader takes which bytes depends on Qt's version and its plugins (Qt SVG's takes bytes that
// show "<svg" early on), so the choice is asked of Qt rather than assumed from the signature.
QByteArray formatQtPicks(const QByteArray& picture) {
    QByteArray data = picture; // shared, not copied
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).format();
}

// One element as the expansion of <use> needs it.
struct Element {
    int firstChild = -1, lastChild = -1, next = -1;
    qint64 pathBytes = 0;
    QString useTarget;        // the id a <use> draws
    bool definitions = false; // <defs>: what it holds is drawn only where a <use> refers to it
};

struct Totals {
    qint64 elements = 0, pathBytes = 0;
    int depth = 0;
};

// What the document draws once every <use> stands for a copy of what it refers to.
class Expansion {
public:
    Expansion(const std::vector<Element>& elements, const QHash<QString, std::vector<int>>& ids,
              const QString& name)
        : elements_(elements), ids_(ids), name_(name), totals_(elements.size()),
          state_(elements.size(), kNew) {}

    Totals of(int i, int depthAbove) {
        if (state_[i] == kBusy)
            refused(name_, QStringLiteral("its <use> elements refer to themselves"));
        if (state_[i] == kDone) {
            if (depthAbove + totals_[i].depth > kMaxSvgDepth) tooDeep();
            return totals_[i];
        }
        if (depthAbove + 1 > kMaxSvgDepth) tooDeep();
        state_[i] = kBusy;
        const Element& e = elements_[i];
        Totals t{1, e.pathBytes, 1};
        const auto add = [&](int j) {
            const Totals c = of(j, depthAbove + 1);
            t.elements += c.elements;
            t.pathBytes += c.pathBytes;
            t.depth = std::max(t.depth, c.depth + 1);
            if (t.elements > kMaxSvgDrawnElements)
                refused(name_, QStringLiteral("the SVG draws more than %1 elements")
                                   .arg(kMaxSvgDrawnElements));
            if (t.pathBytes > kMaxSvgDrawnPathBytes)
                refused(name_, QStringLiteral("the SVG draws more than %1 bytes of path data")
                                   .arg(kMaxSvgDrawnPathBytes));
        };
        for (int c = e.definitions ? -1 : e.firstChild; c >= 0; c = elements_[c].next)
            add(c);
        // Where ids repeat, each element of that id counts: which one Qt SVG picks is its own.
        if (!e.useTarget.isEmpty()) {
            if (const auto found = ids_.constFind(e.useTarget); found != ids_.cend()) {
                for (int target : *found)
                    add(target);
            }
        }
        totals_[i] = t;
        state_[i] = kDone;
        return t;
    }

private:
    enum State : char { kNew, kBusy, kDone };
    [[noreturn]] void tooDeep() const {
        refused(name_,
                QStringLiteral("the SVG nests elements more than %1 deep").arg(kMaxSvgDepth));
    }

    const std::vector<Element>& elements_;
    const QHash<QString, std::vector<int>>& ids_;
    const QString& name_;
    std::vector<Totals> totals_;
    std::vector<char> state_;
};

class Checker {
public:
    Checker(const QString& name, bool canDrawText) : name_(name), canDrawText_(canDrawText) {}

    void read(const QByteArray& bytes) {
        QXmlStreamReader xml(bytes);
        std::vector<int> open;
        bool inStyle = false;
        QString styleSheet; // whole: Qt SVG parses each piece of text, CDATA and not, alone

        while (!xml.atEnd()) {
            switch (xml.readNext()) {
            case QXmlStreamReader::DTD:
                // The DTD's own public and system names are never fetched; entities declared as
                // files are refused even though the XML reader does not load them either.
                for (const QXmlStreamEntityDeclaration& d : xml.entityDeclarations()) {
                    if (!d.systemId().isEmpty()) outsideReference(name_, d.systemId());
                    if (!d.publicId().isEmpty()) outsideReference(name_, d.publicId());
                }
                break;
            case QXmlStreamReader::ProcessingInstruction:
                // Qt SVG loads the style sheet such an instruction names from the disk.
                if (xml.processingInstructionTarget() == QLatin1String("xml-stylesheet"))
                    outsideReference(name_, xml.processingInstructionData());
                break;
            case QXmlStreamReader::StartElement:
                startElement(xml, open);
                inStyle = xml.name() == QLatin1String("style");
                break;
            case QXmlStreamReader::EndElement:
                open.pop_back();
                if (inStyle) checkStyleSheet(styleSheet);
                inStyle = false;
                styleSheet.clear();
                break;
            case QXmlStreamReader::Characters:
                if (inStyle) {
                    checkStyleSheet(xml.text());
                    styleSheet += xml.text();
                }
                break;
            default:
                break;
            }
        }
        if (xml.hasError() || elements_.empty()) damaged(name_);
        Expansion(elements_, ids_, name_).of(0, 0);
    }

private:
    void startElement(const QXmlStreamReader& xml, std::vector<int>& open) {
        const QStringView tag = xml.name();
        if (elements_.empty() && tag != QLatin1String("svg")) damaged(name_);
        if (qint64(elements_.size()) >= kMaxSvgDrawnElements)
            refused(
                name_,
                QStringLiteral("the SVG holds more than %1 elements").arg(kMaxSvgDrawnElements));
        if (qint64(open.size()) >= kMaxSvgDepth)
            refused(name_,
                    QStringLiteral("the SVG nests elements more than %1 deep").arg(kMaxSvgDepth));
        for (const char* animation :
             {"animate", "animateColor", "animateMotion", "animateTransform", "set"}) {
            if (tag == QLatin1String(animation)) {
                refused(name_, QStringLiteral("animated SVG (<%1>) is not supported")
                                   .arg(QLatin1String(animation)));
            }
        }
        if (!canDrawText_ && (tag == QLatin1String("text") || tag == QLatin1String("textArea"))) {
            refused(name_, QStringLiteral("this program cannot draw SVG text; convert the text "
                                          "to outlines"));
        }

        const int index = static_cast<int>(elements_.size());
        elements_.emplace_back();
        if (!open.empty()) {
            Element& parent = elements_[open.back()];
            if (parent.lastChild >= 0)
                elements_[parent.lastChild].next = index;
            else
                parent.firstChild = index;
            parent.lastChild = index;
        }
        open.push_back(index);

        Element& e = elements_.back();
        e.definitions = tag == QLatin1String("defs");
        for (const QXmlStreamAttribute& a : xml.attributes()) {
            const QStringView attribute = a.name();
            const QStringView value = a.value();
            if (attribute == QLatin1String("href")) checkHref(tag, value, e);
            if (value.contains(QLatin1String("url("), Qt::CaseInsensitive)) checkUrls(value);
            if (attribute == QLatin1String("d") || attribute == QLatin1String("points"))
                e.pathBytes += value.size();
            if ((attribute == QLatin1String("id") && a.namespaceUri().isEmpty()) ||
                a.qualifiedName() == QLatin1String("xml:id")) {
                ids_[value.toString()].push_back(index);
            }
        }
    }

    // Qt SVG 6.4 loads <image>'s href as a file unless it starts with "data" (a "#id" there is a
    // file name too); every other href it takes as an id in the document.
    void checkHref(QStringView tag, QStringView value, Element& e) {
        if (tag == QLatin1String("a") || value.trimmed().isEmpty()) return;
        if (value.startsWith(QLatin1String("data:"))) {
            checkPicture(value);
            return;
        }
        const QStringView trimmed = value.trimmed();
        if (tag == QLatin1String("image") || !trimmed.startsWith(QLatin1Char('#')))
            outsideReference(name_, value);
        if (tag == QLatin1String("use")) e.useTarget = trimmed.mid(1).trimmed().toString();
    }

    // A data: picture as Qt SVG reads one: base64 after the last "base64,", decoded by Qt's
    // plugins by its content. Only raster formats: an SVG there would be drawn by Qt's SVG
    // plugin, unchecked.
    void checkPicture(QStringView uri) {
        const qsizetype at = uri.lastIndexOf(QLatin1String("base64,"));
        if (at < 0) return; // Qt SVG draws nothing for it
        const QByteArray picture = QByteArray::fromBase64(uri.mid(at + 7).toLatin1());
        const char* format = rasterFormat(picture);
        if (!format || formatQtPicks(picture) != format)
            refused(name_,
                    QStringLiteral("an embedded picture is neither PNG, JPEG, GIF nor WebP"));
        const qint64 pixels = claimedPixels(picture, format);
        if (pixels > 0) embeddedPixels_ += pixels;
        if (embeddedPixels_ > kMaxSvgEmbeddedPixels)
            refused(name_, QStringLiteral("its embedded pictures hold more than %1 pixels")
                               .arg(kMaxSvgEmbeddedPixels));
        if (qstrcmp(format, "png") == 0 && !pngReadsCleanly(picture))
            refused(name_, QStringLiteral("an embedded PNG picture is damaged"));
    }

    void checkUrls(QStringView text) {
        for (qsizetype at = text.indexOf(QLatin1String("url("), 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(QLatin1String("url("), at + 4, Qt::CaseInsensitive)) {
            QStringView target = text.mid(at + 4);
            if (const qsizetype end = target.indexOf(QLatin1Char(')')); end >= 0)
                target = target.left(end);
            target = target.trimmed();
            if (target.startsWith(QLatin1Char('"')) || target.startsWith(QLatin1Char('\'')))
                target = target.mid(1);
            if (target.endsWith(QLatin1Char('"')) || target.endsWith(QLatin1Char('\'')))
                target.chop(1);
            target = target.trimmed();
            if (!target.startsWith(QLatin1Char('#')) && !startsWith(target, QLatin1String("data:")))
                outsideReference(name_, target);
        }
    }

    void checkStyleSheet(QStringView css) {
        if (const qsizetype at = css.indexOf(QLatin1String("@import"), 0, Qt::CaseInsensitive);
            at >= 0) {
            outsideReference(name_, css.mid(at, 80).split(QLatin1Char(';')).front());
        }
        checkUrls(css);
    }

    const QString& name_;
    const bool canDrawText_;
    std::vector<Element> elements_;
    QHash<QString, std::vector<int>> ids_;
    qint64 embeddedPixels_ = 0;
};

} // namespace

void checkSvgDocument(const QByteArray& bytes, const QString& name, bool canDrawText) {
    if (bytes.size() > kMaxSvgBytes)
        refused(name, QStringLiteral("the SVG is larger than %1 bytes").arg(kMaxSvgBytes));
    Checker(name, canDrawText).read(bytes);
}

} // namespace image
