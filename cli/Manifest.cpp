/*
 * Turns one manifest line into a complete set of shot options, and the K/N text into a shard. A
 * line starts from a copy of the batch's defaults; its values are turned into text and go through
 * setShotOption, so they meet the command line's rules and messages. Scene, cover and quality are
 * settled only after the last key, since they depend on which keys were given together. The
 * engine's SettingError and the command line's UsageError leave parseManifestLine as
 * ManifestError, so a caller can tell a bad line from a bad command line.
 */
#include "Manifest.h"

#include "Files.h"
#include "SceneFile.h"
#include "ShotSettings.h"
#include "Studio.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <charconv>
#include <filesystem>

namespace cli {
namespace {

// Keys whose text is resolved against the manifest's folder. "environment" is left out because it
// may also name a built-in studio; parseManifestLine decides that by the value.
bool isPath(const QString& key) {
    return key == u"main" || key == u"side" || key == u"back" || key == u"output" ||
           key == u"cover" || key == u"scene" || key == u"foil" || key == u"spot-gloss";
}

bool isKnown(const QString& key) {
    // The only gate against unknown keys, as parseManifestLine does not look at the answer of
    // setShotOption. A new shot option needs an entry here before a manifest may use it, and one
    // in isPath if it names a file.
    static const char* const keys[] = {"main",        "side",
                                       "x",           "y",
                                       "z",           "radius",
                                       "corner",      "distance",
                                       "size",        "scale",
                                       "output",      "format",
                                       "quality",     "trim",
                                       "samples",     "light",
                                       "gloss",       "reflection",
                                       "shadow",      "background",
                                       "frame",       "back",
                                       "shape",       "box",
                                       "spine-fit",   "spine",
                                       "wall",        "pages",
                                       "orientation", "cover",
                                       "trim-size",   "bleed",
                                       "spine-width", "page-count",
                                       "paper",       "pdf-page",
                                       "dpi",         "scene",
                                       "look",        "finish",
                                       "environment", "environment-turn",
                                       "exposure",    "foil",
                                       "spot-gloss",  "finish-front",
                                       "finish-back", "finish-spine",
                                       "finish-walls"};
    for (const char* k : keys)
        if (key == QLatin1String(k)) return true;
    return false;
}

// Joined, never shortened: "link/.." is for the system to resolve, as it would from the folder.
std::string relativeTo(const std::string& folder, const std::string& path) {
    // An empty path stays empty instead of turning into the folder itself. With folder "jobs",
    // "a/../b.png" becomes "jobs/a/../b.png".
    if (folder.empty() || path.empty() || path.front() == '/') return path;
    return platform::nameOf(platform::fsPath(folder) / platform::fsPath(path));
}

} // namespace

std::optional<Options> parseManifestLine(const std::string& line, const Options& defaults,
                                         const std::string& folder) {
    // '\r' counts as blank, so an empty line of a file with CRLF ends is skipped too, and a '#'
    // may be indented.
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') return std::nullopt;

    QJsonParseError error{};
    // fromRawData does not copy: the array points into line, which must stay unchanged while it is
    // parsed.
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray::fromRawData(line.data(), qsizetype(line.size())), &error);
    // A number the parser calls illegal may be one no value can hold: said so, by its key.
    if (error.error == QJsonParseError::IllegalNumber || error.error == QJsonParseError::NoError) {
        try {
            engine::checkJsonNumbers(line);
        } catch (const engine::SettingError& e) {
            throw ManifestError(e.what());
        }
    }
    if (error.error != QJsonParseError::NoError) {
        // The parser's offset counts from 0, so an error at the first character is reported as
        // column 1.
        throw ManifestError("not valid JSON: " + error.errorString().toStdString() + " at column " +
                            std::to_string(error.offset + 1));
    }
    if (!doc.isObject()) throw ManifestError("a line must be a JSON object");

    Options shot = defaults;
    // Cleared so that a line without "output" is caught below even if the defaults hold a name.
    shot.output.file.clear();
    const QJsonObject object = doc.object();
    for (const auto& it : engine::settingsInOrder(object)) {
        const QString key = it.key();
        const std::string name = key.toStdString();
        if (!isKnown(key)) throw ManifestError("unknown key \"" + name + "\"");
        const QJsonValue value = it.value();
        std::string text;
        if (engine::isTextSetting(name)) {
            if (!value.isString()) throw ManifestError("\"" + name + "\" must be a string");
            // Paths are bytes on disk; the manifest's UTF-8 is taken as the file name's bytes.
            text = value.toString().toStdString();
            // An environment is a built-in studio by its name, else a file.
            if (isPath(key) || (key == u"environment" && !scene::parseSurround(text))) {
                // A file name ends at its first NUL: the rest would silently be dropped.
                if (text.find('\0') != std::string::npos) {
                    throw ManifestError("\"" + name + "\" holds a NUL character");
                }
                text = relativeTo(folder, text);
            }
        } else {
            if (!value.isDouble()) throw ManifestError("\"" + name + "\" must be a number");
            // Back to text, so that a JSON number passes through the same setter as one typed
            // after an option.
            text = engine::jsonNumberText(value.toDouble());
        }
        try {
            setShotOption(shot, name, text, name);
        } catch (const UsageError& e) {
            throw ManifestError(e.what());
        }
    }
    try {
        std::vector<std::string> given;
        // Only the line's own keys: what came from defaults is not in the list.
        for (auto it = object.begin(); it != object.end(); ++it)
            given.push_back(it.key().toStdString());
        const auto spell = [](std::string_view key) { return '"' + std::string(key) + '"'; };
        engine::settleScene(shot, given, spell);
        engine::settleCover(shot, given, spell);
    } catch (const engine::SettingError& e) {
        throw ManifestError(e.what());
    }
    // Every line names its own file: one output for all would be overwritten line by line.
    if (shot.output.file.empty()) throw ManifestError("no \"output\" given");
    // A quality of the defaults is for the lines that make WebP.
    try {
        engine::settleQuality(shot, object.contains(u"quality"),
                              "an output ending in .webp or \"format\": \"webp\"");
    } catch (const engine::SettingError& e) {
        throw ManifestError(e.what());
    }
    return shot;
}

Shard parseShard(const std::string& text) {
    const auto slash = text.find('/');
    Shard s;
    // from_chars stops at the first character it cannot use, so p == e demands that the whole part
    // be a number: "1/2/3" fails because "/3" is left over. A value too large for int sets ec.
    const auto whole = [&text](size_t from, size_t to, int& out) {
        const char* b = text.data() + from;
        const char* e = text.data() + to;
        const auto [p, ec] = std::from_chars(b, e, out);
        return ec == std::errc() && p == e && b != e;
    };
    // The missing slash is tested first because the later terms use its position. "1/4" passes and
    // takes the lines with index 1, 5, 9 and so on; "4/4" fails, as K must stay below N.
    if (slash == std::string::npos || !whole(0, slash, s.k) ||
        !whole(slash + 1, text.size(), s.n) || s.n < 1 || s.k < 0 || s.k >= s.n) {
        throw UsageError("--shard needs K/N with 0 <= K < N, for example 0/4, not \"" + text +
                         "\"");
    }
    return s;
}

} // namespace cli
