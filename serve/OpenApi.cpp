/*
 * Builds the service's OpenAPI description as one JSON tree and returns it as text. The shot's
 * defaults are first turned into a JSON object keyed by field name, and each entry of kFields then
 * becomes a schema that serves both as a query parameter and as a form property. The error table
 * feeds two places that must agree: the shared responses under components, and the references that
 * each operation makes to them by name. Limits are written into the descriptions as numbers, so
 * the text holds for the limits passed in and does not follow later changes. Nothing is kept
 * between calls.
 */
#include "OpenApi.h"

#include "EnvironmentFile.h"
#include "Fields.h"
#include "ShotSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace serve {
namespace {

// The length is passed along because a string_view need not end in a zero byte; the bytes are read
// as UTF-8.
QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The value each field takes when a request leaves it out: the service's own shot settings. The
// look comes as a settings file writes it, so that its texts ("630x439", "#102030") are the ones
// a request would send.
QJsonObject defaultsOf(const engine::Shot& shot) {
    // The text has to parse as a JSON object. For anything else object() gives an empty one
    // without an error, and the document would then lose every default but those set below.
    QJsonObject out =
        QJsonDocument::fromJson(QByteArray::fromStdString(engine::settingsFileText(shot))).object();
    // This replaces whatever the settings text holds under the same key, so the default shown is
    // the format that formatOf settles on for this shot.
    out["format"] = engine::formatOf(shot) == engine::Format::Webp ? "webp" : "png";
    // Below 0 these mean "not given": lossless, and the whole view.
    if (shot.output.quality >= 0) out["quality"] = shot.output.quality;
    // Zero counts as given: a trim of 0 is published as the default 0, while -1 leaves the key
    // unset here.
    if (shot.output.trim >= 0) out["trim"] = shot.output.trim;
    return out;
}

// Turns one entry of kFields into a JSON Schema. The choices are gathered first because they
// decide whether a numeric field gets a range or an enum. defaults is keyed by field name, as
// defaultsOf returns it.
QJsonObject fieldSchema(const Field& f, const QJsonObject& defaults) {
    QJsonObject s{{"description", text(f.about)}};
    QJsonArray choices;
    for (const std::string_view c : f.choices) {
        // An empty choice is left out of the enum. A field whose choices are all empty therefore
        // counts as having none, and if it is numeric it gets its range instead.
        if (c.empty()) continue;
        // The table holds choices as text, but an enum's values must have the type the schema
        // states: for an integer field the choice "2" has to appear as the number 2, since the
        // string would never match. toInt() gives 0 for text that is no whole number, so the
        // choices of such a field must be plain integers.
        if (f.kind == FieldKind::Whole) {
            choices.append(text(c).toInt());
        } else {
            choices.append(text(c));
        }
    }
    switch (f.kind) {
    case FieldKind::Number:
    case FieldKind::Whole:
        s["type"] = f.kind == FieldKind::Number ? "number" : "integer";
        // The enum already says exactly which values are taken, so the range is written only when
        // there is none.
        if (choices.isEmpty()) {
            s["minimum"] = f.min;
            s["maximum"] = f.max;
        }
        break;
    case FieldKind::Choice:
    case FieldKind::Pattern:
        s["type"] = "string";
        // Pattern and Choice fields share this branch; what tells them apart in the document is
        // whether a pattern, an enum or both are filled in.
        if (!f.pattern.empty()) s["pattern"] = text(f.pattern);
        break;
    }
    if (!choices.isEmpty()) s["enum"] = choices;
    // The example is converted to the field's own JSON type, as the schema would otherwise
    // contradict itself: "0.5" of a Number field becomes 0.5, while a Choice or Pattern field
    // keeps its text. The keyword takes an array, hence the list of one.
    if (!f.example.empty()) {
        const QString example = text(f.example);
        s["examples"] = QJsonArray{f.kind == FieldKind::Number  ? QJsonValue(example.toDouble())
                                   : f.kind == FieldKind::Whole ? QJsonValue(example.toInt())
                                                                : QJsonValue(example)};
    }
    const QString name = text(f.name);
    // Only names that are also fields are looked up, so other keys of the settings text never
    // reach the document. A field without an entry, such as a quality below 0, gets no default,
    // which tells a client that leaving it out is a case of its own.
    if (defaults.contains(name)) s["default"] = defaults[name];
    return s;
}

// The target is a JSON pointer into this same document, starting with "#/", and must match a key
// under components letter for letter.
QJsonObject ref(const QString& to) {
    return {{"$ref", to}};
}

// One row gives both the shared response and the references to it. The name is the key under
// components/responses, so it must be unique: a second row of the same name would replace the
// first.
struct ErrorAnswer {
    int status;
    const char* name;
    const char* says;
    const char* header = nullptr; // one it comes with
};

// Every error the service answers. 499 is only the log's word for an answer nobody read.
constexpr ErrorAnswer kErrors[] = {
    {400, "BadRequest400",
     "A field's value, an unknown or repeated field, a picture that cannot be loaded or is over "
     "the picture limit, an image over the size limit, or a request that cannot be read"},
    {404, "NotFound404", "Any path not in this document"},
    {405, "MethodNotAllowed405", "A method the path does not take", "Allow"},
    {408, "RequestTimeout408",
     "The connection is closed: the request was not read whole within the timeout"},
    {413, "ContentTooLarge413",
     "The request's body is over the limit, or its uploaded pictures together are more than the "
     "service takes at a time"},
    {414, "UriTooLong414", "The request line is over the limit"},
    {415, "UnsupportedMediaType415",
     "POST /render takes multipart/form-data; compressed bodies are not taken"},
    {417, "ExpectationFailed417", "An Expect header other than 100-continue"},
    {431, "RequestHeaderFieldsTooLarge431", "The header fields together are over the limit"},
    {500, "InternalServerError500", "The renderer failed (out of memory, for one)"},
    {503, "ServiceUnavailable503",
     "The service is busy: its queue of renders, the budget of uploaded pictures or of request "
     "bodies being read is full, or the connections from the client's address or in all are at "
     "their limit (that answer comes before the request is read)",
     "Retry-After"},
};

// The limit behind an error, as this service has it.
QString limitOf(int status, const Limits& limits) {
    // Each text begins with a space because it is appended straight to the row's sentence. With
    // the default limits, 408 ends in " (30 seconds)" and 413 in " (64 MiB; 256 Mpx of pictures)".
    switch (status) {
    case 408:
        return " (" + QString::number(limits.timeoutS) + " seconds)";
    case 413:
        return " (" + QString::number(limits.maxBodyMb) + " MiB; " +
               QString::number(limits.maxPicturesMpx) + " Mpx of pictures)";
    // The protocol bounds are in bytes and are divided as integers: 8 * 1024 shows as 8 KiB. A
    // bound that is no multiple of 1024 would be shown rounded down.
    case 414:
        return " (" + QString::number(kMaxRequestLine / 1024) + " KiB)";
    case 431:
        return " (" + QString::number(kMaxHeaders / 1024) + " KiB)";
    // An empty string leaves the sentence as the table has it.
    default:
        return {};
    }
}

// Builds the full response object that goes under components. Every error shares the one Error
// schema, matching the JSON body with its "error" text that the service sends.
QJsonObject errorResponse(const ErrorAnswer& e, const Limits& limits) {
    QJsonObject r{
        {"description", e.says + limitOf(e.status, limits)},
        {"content", QJsonObject{{"application/json",
                                 QJsonObject{{"schema", ref("#/components/schemas/Error")}}}}}};
    if (e.header) {
        // Only two kinds of header are told apart: Allow is a string, and any other name is
        // described as a number of seconds. A row with a third kind of header needs a case of its
        // own here.
        const bool allow = std::string_view(e.header) == "Allow";
        r["headers"] = QJsonObject{
            {e.header,
             QJsonObject{{"description", allow ? "The methods the path takes"
                                               : "Seconds after which to try again"},
                         {"schema", allow ? QJsonObject{{"type", "string"}}
                                          : QJsonObject{{"type", "integer"}, {"minimum", 0}}}}}};
    }
    return r;
}

QJsonObject responseFor(int status) {
    for (const ErrorAnswer& e : kErrors) {
        if (e.status == status) return ref(QString("#/components/responses/") + e.name);
    }
    // A status missing from kErrors gives an empty object, with neither a reference nor a
    // description. Any status handed to withErrors therefore needs its row in the table first.
    return {};
}

// An operation's answers: its own, the errors of its path, and those any request may meet before
// it reaches its path (a request that cannot be read, is too slow, too large or comes while the
// service is busy).
QJsonObject withErrors(QJsonObject responses, std::initializer_list<int> own = {}) {
    // Response keys are strings in OpenAPI, so 400 is stored under "400". The object came in by
    // value, and the caller's copy stays as it was.
    for (const int status : {400, 408, 413, 414, 415, 417, 431, 503})
        responses[QString::number(status)] = responseFor(status);
    for (const int status : own)
        responses[QString::number(status)] = responseFor(status);
    return responses;
}

// type is the media type and becomes a key of the content object; says is only the description, so
// neither is checked against what the path really sends.
QJsonObject textAnswer(const char* type, const char* says) {
    return {
        {"description", says},
        {"content", QJsonObject{{type, QJsonObject{{"schema", QJsonObject{{"type", "string"}}}}}}}};
}

// Both operations of /render that draw share these answers. The crop header's value is four whole
// numbers, for example "120,40,800,600", as the service joins them from the crop's x, y, width and
// height. The 500 is added here because it stands for a failed render, which the other paths do
// not start.
QJsonObject renderResponses() {
    const QJsonObject binary{{"type", "string"}, {"contentMediaType", "application/octet-stream"}};
    const QJsonObject image{
        {"description", "The image: PNG with a transparent background unless format is webp"},
        {"headers",
         QJsonObject{{"Veltrano-Crop",
                      QJsonObject{{"description",
                                   "With trim: where the image lies in the full view, as x,y,"
                                   "width,height in pixels"},
                                  {"schema", QJsonObject{{"type", "string"},
                                                         {"pattern", "^[0-9]+,[0-9]+,[0-9]+,"
                                                                     "[0-9]+$"}}}}}}},
        {"content", QJsonObject{{"image/png", QJsonObject{{"schema", binary}}},
                                {"image/webp", QJsonObject{{"schema", binary}}}}}};
    return withErrors({{"200", image}}, {500});
}

} // namespace

// The service calls this once, in its constructor, and keeps the text. By then run() has lowered
// the largest edge to what the renderer can make and the connection limit to what the descriptors
// allow, so limits must be the adjusted ones and not the settings as they were given.
std::string openApiDocument(const engine::Shot& shot, const Limits& limits) {
    const QJsonObject defaults = defaultsOf(shot);
    const QString edge = QString::number(limits.maxEdge);

    QJsonArray parameters;
    // These parts exist only in a multipart form: the service refuses the same names in a query,
    // so they get no entry in parameters. A name listed here must not also be in kFields, as the
    // loop below would replace its entry.
    QJsonObject formFields{
        {"main", QJsonObject{{"type", "string"},
                             {"contentMediaType", "application/octet-stream"},
                             {"description", "The front picture (PNG, JPEG, WebP ...), and the "
                                             "back's without a back picture; without it, the "
                                             "built-in one"}}},
        {"side", QJsonObject{{"type", "string"},
                             {"contentMediaType", "application/octet-stream"},
                             {"description", "The side-wall picture, the spine; without it, the "
                                             "built-in one"}}},
        {"back", QJsonObject{{"type", "string"},
                             {"contentMediaType", "application/octet-stream"},
                             {"description", "The back's own picture, upright from behind; "
                                             "without it, the back shows the front picture"}}},
        {"cover", QJsonObject{{"type", "string"},
                              {"contentMediaType", "application/octet-stream"},
                              {"description", "A print-ready full cover (back, spine and front "
                                              "side by side with bleed; a picture or a PDF) in "
                                              "place of main, side and back, cut as trim-size, "
                                              "bleed and spine-width or page-count say"}}},
        {"foil", QJsonObject{{"type", "string"},
                             {"contentMediaType", "application/octet-stream"},
                             {"description",
                              "Under a physical look, a mask of the front picture (with a cover, "
                              "of the full cover, cut as it is), stretched over the front as it "
                              "is: where its luminance over black is (white and opaque), the "
                              "front is metal foil tinted by the print; black or clear leaves it "
                              "as it is"}}},
        {"spot-gloss",
         QJsonObject{{"type", "string"},
                     {"contentMediaType", "application/octet-stream"},
                     {"description", "Under a physical look, a mask as for foil where the front "
                                     "has a smooth gloss varnish over its finish (a spot gloss, "
                                     "most often over finish matte)"}}},
        {"scene",
         QJsonObject{{"type", "string"},
                     {"contentMediaType", "application/json"},
                     {"description",
                      "Several products in one shot, in place of main, side, back, cover and the "
                      "product's fields: a JSON object with \"products\" (1 to 48 objects, each "
                      "with a product's keys: main, side, back, cover, trim-size, bleed, "
                      "spine-width, page-count, paper, pdf-page, shape, box, spine-fit, spine, "
                      "wall, pages, radius, corner; its \"dimensions\" such as 6x9x0.9in or "
                      "135x190x14mm; or its own \"place\" {x, z, up in mm, turn in degrees}) and "
                      "\"arrangement\" (row, fan, stack, slipcase, leaning) with gap, offset, "
                      "angle, order, facing and case. A product's picture keys name parts of "
                      "this request, sent beside it, by any name but a field's"}}}};
    // A scene names its pictures' parts as it likes; any other part is refused.
    const QJsonObject scenePicture{{"type", "string"},
                                   {"contentMediaType", "application/octet-stream"},
                                   {"description", "A picture that the scene part names"}};
    // One schema serves both ways of sending a field. The loop has to come before the
    // environment's form entry is widened: that step takes the plain schema stored here as its
    // first alternative, and run earlier it would find none and then be overwritten. The query
    // parameter keeps the plain schema, as a file can only come as a part.
    for (const Field& f : kFields) {
        const QJsonObject schema = fieldSchema(f, defaults);
        // The description is repeated beside the schema because a parameter has a description of
        // its own.
        parameters.append(QJsonObject{{"name", text(f.name)},
                                      {"in", "query"},
                                      {"required", false},
                                      {"description", schema["description"]},
                                      {"schema", schema}});
        formFields[text(f.name)] = schema;
    }
    // A form's environment is a built-in studio's name or the user's own HDR file, read by its
    // content: never a path on the service's machine.
    formFields["environment"] = QJsonObject{
        {"description",
         "Under a physical look, the studio that lights it by name, or an equirectangular "
         "environment of the user's own: a Radiance HDR (.hdr) or OpenEXR (.exr) file twice as "
         "wide as high, at most " +
             QString::number(render::kMostEnvironmentPixels >> 20) +
             " Mpx, row 0 straight up and its middle column looking back at the camera"},
        {"oneOf", QJsonArray{formFields["environment"],
                             QJsonObject{{"type", "string"},
                                         {"contentMediaType", "application/octet-stream"}}}}};

    const QString renderSays =
        "Renders the box shot. Each field is given at most once; the image has at most " + edge +
        " pixels a side, trim margins included.";
    // GET lists the fields as parameters, while POST lists them as form properties and mentions
    // the query only in words. The form's additionalProperties lets a scene's pictures come under
    // names that cannot be known here. HEAD is listed with its errors alone and has no 200.
    QJsonObject render{
        {"get", QJsonObject{{"operationId", "renderGet"},
                            {"summary", "Render with the built-in pictures (no back picture)"},
                            {"description", renderSays},
                            {"parameters", parameters},
                            {"responses", renderResponses()}}},
        {"post",
         QJsonObject{{"operationId", "renderPost"},
                     {"summary", "Render with uploaded pictures"},
                     {"description",
                      renderSays + " Fields may also be given in the query, each still only once."},
                     {"requestBody",
                      QJsonObject{{"required", true},
                                  {"content",
                                   QJsonObject{{"multipart/form-data",
                                                QJsonObject{{"schema",
                                                             QJsonObject{{"type", "object"},
                                                                         {"properties", formFields},
                                                                         {"additionalProperties",
                                                                          scenePicture}}}}}}}}},
                     {"responses", renderResponses()}}},
        // Answering a HEAD would mean rendering the image to know its size.
        {"head", QJsonObject{{"operationId", "renderHead"},
                             {"summary", "Not taken: use GET"},
                             {"responses", withErrors({}, {405})}}}};

    // Describes a path with a single GET, no parameters and one good answer; the errors any
    // request may meet are added to it.
    const auto simple = [](const char* id, const char* summary, QJsonObject ok) {
        return QJsonObject{{"get", QJsonObject{{"operationId", id},
                                               {"summary", summary},
                                               {"responses", withErrors({{"200", ok}})}}}};
    };
    QJsonObject responses;
    // The whole table is published, including 404, which no operation refers to since it belongs
    // to paths outside the document. Going through every row also makes sure that each reference
    // from responseFor finds its target.
    for (const ErrorAnswer& e : kErrors)
        responses[e.name] = errorResponse(e, limits);

    // QJsonObject keeps its keys sorted, so the order written here is for the reader and not the
    // order of the output.
    const QJsonObject doc{
        {"openapi", "3.1.0"},
        {"info", QJsonObject{{"title", "veltrano-render service"},
                             {"version", VELTRANO_VERSION},
                             {"description", "Renders 3D product box shots from two flat "
                                             "pictures. Every error answers with a JSON object "
                                             "whose \"error\" says what is wrong."}}},
        {"paths",
         QJsonObject{
             {"/render", render},
             {"/healthz", simple("health", "\"ok\" once the service has drawn its first shot",
                                 textAnswer("text/plain", "ok"))},
             {"/metrics", simple("metrics", "Prometheus text: requests, times, queue, connections",
                                 textAnswer("text/plain", "Prometheus text format 0.0.4"))},
             {"/openapi.json",
              simple("openapi", "This document",
                     QJsonObject{
                         {"description", "The OpenAPI document"},
                         {"content",
                          QJsonObject{
                              {"application/json",
                               QJsonObject{{"schema", QJsonObject{{"type", "object"}}}}}}}})}}},
        {"components",
         QJsonObject{
             {"schemas",
              QJsonObject{
                  {"Error", QJsonObject{{"type", "object"},
                                        {"required", QJsonArray{"error"}},
                                        {"properties",
                                         QJsonObject{{"error", QJsonObject{{"type", "string"}}}}},
                                        {"additionalProperties", false}}}}},
             {"responses", responses}}}};
    // toJson() gives UTF-8, which is copied byte for byte into the returned string.
    return QJsonDocument(doc).toJson(QJsonDocument::Indented).toStdString();
}

} // namespace serve
