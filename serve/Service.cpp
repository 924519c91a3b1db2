#include "Service.h"

#include "SceneFile.h"

#include "BatchEngine.h"
#include "Decode.h"
#include "EnvironmentFile.h"
#include "ExportSize.h"
#include "Fields.h"
#include "FileWrite.h"
#include "Form.h"
#include "HttpServer.h"
#include "Log.h"
#include "Metrics.h"
#include "OpenApi.h"
#include "Process.h"
#include "ShotSettings.h"
#include "Studio.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <future>
#include <map>
#include <set>
#include <sys/resource.h>
#include <thread>

namespace serve {
namespace {

// "x, y, ... and frame", for the message that names them.
std::string fieldList() {
    std::string out;
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
        if (i > 0) out += i + 1 < std::size(kFields) ? ", " : " and ";
        out += kFields[i].name;
    }
    return out;
}

// Descriptors the service needs besides its connections: pictures, the GL driver, the log.
constexpr long long kSpareDescriptors = 64;

class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string json(const std::string& message) {
    return QJsonDocument(QJsonObject{{"error", QString::fromStdString(message)}})
               .toJson(QJsonDocument::Compact)
               .toStdString() +
           '\n';
}

Response errorResponse(int status, const std::string& message, HeaderList headers = {}) {
    return {status, "application/json", json(message), std::move(headers)};
}

Response busy() {
    return errorResponse(503, "the service is busy; try again in a moment", {{"Retry-After", "1"}});
}

// A name from the request, as it may appear in a message: short and printable.
std::string quotedName(std::string_view name) {
    std::string out = "\"";
    for (const char c : name.substr(0, 64))
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    return out + (name.size() > 64 ? "...\"" : "\"");
}

// Text from the request as it may appear in the log: control characters cannot break or forge
// a log line.
std::string printable(std::string_view s) {
    std::string out;
    for (const unsigned char c : s.substr(0, 200)) {
        if (c >= 0x20 && c != 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return s.size() > 200 ? out + "..." : out;
}

const std::string& page() {
    static const std::string html = [] {
        QFile f(QStringLiteral(":/web/index.html"));
        f.open(QIODevice::ReadOnly);
        return f.readAll().toStdString();
    }();
    return html;
}

struct Route {
    std::string_view path;
    std::string_view allow;
    std::string_view says; // in a 405's message
};
constexpr Route kRoutes[] = {{"/", "GET, HEAD", "\"/\" takes GET"},
                             {"/healthz", "GET, HEAD", "\"/healthz\" takes GET"},
                             {"/metrics", "GET, HEAD", "\"/metrics\" takes GET"},
                             {"/openapi.json", "GET, HEAD", "\"/openapi.json\" takes GET"},
                             // Answering a HEAD would mean rendering the image to know its size.
                             {"/render", "GET, POST", "/render takes GET and POST"}};

// Whether a method is one of an Allow header's list ("GET, HEAD").
bool allows(std::string_view allow, std::string_view method) {
    for (;;) {
        const auto comma = allow.find(", ");
        if (allow.substr(0, comma) == method) return true;
        if (comma == std::string_view::npos) return false;
        allow.remove_prefix(comma + 2);
    }
}

// The pixels of uploaded pictures of the requests in flight, held to their budget.
class PictureBudget {
public:
    explicit PictureBudget(long long pixels) : max_(pixels) {}
    bool take(long long pixels) {
        if (held_.fetch_add(pixels) + pixels <= max_ || pixels == 0) return true;
        held_.fetch_sub(pixels);
        return false;
    }
    void give(long long pixels) { held_.fetch_sub(pixels); }

private:
    const long long max_;
    std::atomic<long long> held_{0};
};

class Service : public Handler {
public:
    Service(const engine::Shot& defaults, const Limits& limits, engine::BatchEngine& engine,
            Log& log)
        : defaults_(defaults), limits_(limits), engine_(engine), log_(log),
          pictures_(limits.maxPicturesMpx << 20), openApi_(openApiDocument(defaults, limits)) {}

    void setServer(const HttpServer* server) { server_ = server; }

    std::optional<Response> screen(const Request& head) override {
        const Route* route = nullptr;
        for (const Route& r : kRoutes) {
            if (head.path == r.path) route = &r;
        }
        if (!route) return errorResponse(404, "there is nothing at " + quotedName(head.path));
        if (!allows(route->allow, head.method)) {
            return errorResponse(405, std::string(route->says),
                                 {{"Allow", std::string(route->allow)}});
        }
        if (head.method != "POST") return std::nullopt;
        const std::string encoding = head.header("content-encoding");
        if (!encoding.empty() && encoding != "identity") {
            // Inflating it would not be bounded by the body's limit.
            return errorResponse(415, "compressed request bodies are not taken; send the "
                                      "pictures as they are");
        }
        if (!isMultipartForm(head.header("content-type")))
            return errorResponse(415, "POST /render takes multipart/form-data");
        // A full queue is said before the body is sent.
        if (metrics_.queued.load() >= limits_.queue) return busy();
        return std::nullopt;
    }

    void handle(Request request, Responder respond) override {
        if (request.path == "/") {
            respond({200,
                     "text/html; charset=utf-8",
                     page(),
                     {{"Content-Security-Policy",
                       "default-src 'self'; img-src 'self' blob: data:; connect-src 'self' "
                       "blob:; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
                       "frame-ancestors 'none'"},
                      {"Cache-Control", "no-cache"}}});
        } else if (request.path == "/healthz") {
            respond({200, "text/plain", "ok\n", {}});
        } else if (request.path == "/openapi.json") {
            respond({200, "application/json", openApi_, {{"Cache-Control", "no-cache"}}});
        } else if (request.path == "/metrics") {
            respond({200, "text/plain; version=0.0.4", metricsText(), {}});
        } else {
            render(std::move(request), std::move(respond));
        }
    }

    Response error(int status, const std::string& message) override {
        return errorResponse(status, message);
    }

    void answered(const Request& request, int status, std::size_t bytes) override {
        const double seconds =
            std::chrono::duration<double>(Clock::now() - request.arrived).count();
        metrics_.answered(status, seconds);
        char ms[32];
        std::snprintf(ms, sizeof ms, " %.1f ms", seconds * 1000);
        log_.line((request.method.empty() ? std::string("BAD") : printable(request.method)) + ' ' +
                  (request.method.empty() ? std::string("-") : printable(request.path)) + ' ' +
                  std::to_string(status) + ' ' + std::to_string(bytes) + ms);
    }

private:
    std::string metricsText() const {
        std::string out = metrics_.text();
        if (server_) {
            out +=
                "# HELP veltrano_connections Connections open.\n"
                "# TYPE veltrano_connections gauge\n"
                "veltrano_connections " +
                std::to_string(server_->connectionsOpen()) +
                "\n# HELP veltrano_connections_refused_total Connections over a connection limit, "
                "answered 503 and closed at once.\n"
                "# TYPE veltrano_connections_refused_total counter\n"
                "veltrano_connections_refused_total " +
                std::to_string(server_->connectionsRefused()) + '\n';
        }
        out += "# HELP veltrano_log_lines_dropped_total Log lines dropped while standard error "
               "was not being read.\n# TYPE veltrano_log_lines_dropped_total counter\n"
               "veltrano_log_lines_dropped_total " +
               std::to_string(log_.dropped()) + '\n';
        return out;
    }

    struct Upload {
        engine::PictureBytesPtr main, side, back, cover;
        engine::PictureBytesPtr environment;     // the user's own HDR environment
        engine::MaskUploads masks;               // the front's spot finishes
        std::vector<engine::SceneUploads> scene; // a scene's products' pictures, by product
        long long pixels = 0;                    // taken from the picture budget
    };

    // The pixels a picture will take decoded, as its header claims; pictures over the limit of
    // one picture take nothing, as the decoder refuses them before decoding. Throws
    // image::BitmapLoadingFailed for a header that cannot be read.
    long long claimedPixels(const engine::PictureBytes& picture, const engine::Shot& shot,
                            bool cover) const {
        // A drawn picture takes the pixels it is drawn at: a square of the shot's edge at most,
        // three faces' worth for a full cover.
        if (image::isDrawnPicture(picture.bytes)) {
            const long long edge =
                engine::pictureEdgeFor(shot, engine::kMostPictureEdge, limits_.maxEdge);
            return edge * edge * (cover ? 3 : 1);
        }
        const QSize size =
            image::claimedPictureSize(picture.bytes, QString::fromStdString(picture.name));
        // A cover is held whole while its faces are cut from it.
        const long long pixels =
            static_cast<long long>(size.width()) * size.height() * (cover ? 2 : 1);
        return pixels > (limits_.maxPictureMpx << 20) ? 0 : pixels;
    }

    // An environment is decoded whole before it is fitted. Throws render::EnvironmentFileError
    // for bytes that are neither format or whose header cannot be read.
    static long long claimedEnvironmentPixels(const engine::PictureBytes& environment) {
        int width = 0, height = 0;
        render::claimedEnvironmentSize(
            reinterpret_cast<const std::uint8_t*>(environment.bytes.constData()),
            static_cast<std::size_t>(environment.bytes.size()), environment.name, width, height);
        const long long pixels = static_cast<long long>(width) * height;
        return pixels > render::kMostEnvironmentPixels ? 0 : pixels;
    }

    // The shot a request asks for: the service's defaults, then the request's fields.
    engine::Shot shotFor(const Request& request, Upload& upload) const {
        engine::Shot shot = defaults_;
        std::set<std::string> given;
        std::optional<std::string> orientation;
        const auto field = [&](const std::string& name, const std::string& value) {
            if (!findField(name)) {
                throw BadRequest("unknown field " + quotedName(name) + "; fields are " +
                                 fieldList());
            }
            if (!given.insert(name).second)
                throw BadRequest("the field " + quotedName(name) + " is given twice");
            if (name == "environment" && !scene::parseSurround(value)) {
                throw BadRequest("the field \"environment\" is softbox, window, overcast or "
                                 "tent; an environment of one's own is sent as the bytes of the "
                                 "part \"environment\" of a multipart POST /render");
            }
            // The orientation last, over the request's own x, y and z, in whatever order the
            // fields came.
            if (name == "orientation") {
                orientation = value;
            } else {
                engine::setShotSetting(shot, name, value, name);
            }
        };
        for (const auto& [name, value] : parseQuery(request.query)) {
            if (name == "main" || name == "side" || name == "back" || name == "cover") {
                throw BadRequest("pictures are sent as the parts \"main\", \"side\", \"back\" "
                                 "and \"cover\" of a multipart POST /render");
            }
            if (name == "foil" || name == "spot-gloss") {
                throw BadRequest("masks are sent as the parts \"foil\" and \"spot-gloss\" of a "
                                 "multipart POST /render");
            }
            if (name == "scene")
                throw BadRequest("a scene is sent as the part \"scene\" of a multipart POST "
                                 "/render, with the pictures it names as parts of their own");
            field(name, value);
        }
        std::optional<std::string> sceneText;
        // Parts that are no field: pictures, when a scene names them.
        std::map<std::string, engine::PictureBytesPtr> named;
        // The fields sent as parts, set once the scene is read: a scene that names one of them
        // as its picture is told so, rather than the picture's bytes being read as the field.
        std::vector<std::pair<std::string, std::string>> fieldParts;
        if (request.method == "POST") {
            for (const FormPart& part :
                 parseMultipart(request.header("content-type"), request.body)) {
                if (part.name == "main" || part.name == "side" || part.name == "back" ||
                    part.name == "cover" || part.name == "foil" || part.name == "spot-gloss") {
                    auto& picture = part.name == "main"         ? upload.main
                                    : part.name == "side"       ? upload.side
                                    : part.name == "back"       ? upload.back
                                    : part.name == "foil"       ? upload.masks.foil
                                    : part.name == "spot-gloss" ? upload.masks.spotGloss
                                                                : upload.cover;
                    if (picture)
                        throw BadRequest("the part " + quotedName(part.name) + " is given twice");
                    // An empty picture is refused, as an empty file name is on the command line
                    // and in a manifest: a part left out is the way to ask for the default.
                    if (part.content.empty()) {
                        throw BadRequest("the part " + quotedName(part.name) +
                                         " is empty; leave it out instead");
                    }
                    given.insert(part.name);
                    picture = std::make_shared<const engine::PictureBytes>(engine::PictureBytes{
                        part.name,
                        QByteArray(part.content.data(), qsizetype(part.content.size()))});
                } else if (part.name == "environment" &&
                           !scene::parseSurround(std::string(part.content))) {
                    // Not a studio's name: the user's own HDR file, read by its content.
                    if (!given.insert(part.name).second)
                        throw BadRequest("the field \"environment\" is given twice");
                    if (part.content.empty()) {
                        throw BadRequest("the part \"environment\" is empty; leave it out instead");
                    }
                    upload.environment =
                        std::make_shared<const engine::PictureBytes>(engine::PictureBytes{
                            "the part \"environment\"",
                            QByteArray(part.content.data(), qsizetype(part.content.size()))});
                } else if (part.name == "scene") {
                    if (sceneText) throw BadRequest("the part \"scene\" is given twice");
                    given.insert(part.name);
                    sceneText = std::string(part.content);
                } else if (!findField(part.name)) {
                    if (named.contains(part.name))
                        throw BadRequest("the part " + quotedName(part.name) + " is given twice");
                    if (part.content.empty()) {
                        throw BadRequest("the part " + quotedName(part.name) +
                                         " is empty; leave it out instead");
                    }
                    named[part.name] =
                        std::make_shared<const engine::PictureBytes>(engine::PictureBytes{
                            part.name,
                            QByteArray(part.content.data(), qsizetype(part.content.size()))});
                } else {
                    fieldParts.emplace_back(part.name, std::string(part.content));
                }
            }
        }
        if (!sceneText && !named.empty()) {
            throw BadRequest("unknown field " + quotedName(named.begin()->first) + "; fields are " +
                             fieldList());
        }
        if (sceneText) {
            // Its pictures are the request's own parts, never files of the service's machine.
            std::set<std::string> used;
            engine::readScene(QByteArray::fromStdString(*sceneText), "the part \"scene\"", shot,
                              [&](const std::string& name, const std::string& label) {
                                  if (findField(name) || name == "main" || name == "side" ||
                                      name == "back" || name == "cover" || name == "scene" ||
                                      name == "foil" || name == "spot-gloss") {
                                      throw engine::SettingError(
                                          label + " names " + quotedName(name) +
                                          ", a field of the request; send the picture as a "
                                          "part of another name");
                                  }
                                  if (!named.contains(name)) {
                                      throw engine::SettingError(
                                          label + " names no part " + quotedName(name) +
                                          " of the request; send the picture as a part of that "
                                          "name");
                                  }
                                  used.insert(name);
                                  return name;
                              });
            for (const auto& [name, bytes] : named) {
                if (!used.contains(name))
                    throw BadRequest("the part " + quotedName(name) +
                                     " is no field, and the scene names no picture so");
            }
            const auto part = [&named](const std::optional<std::string>& name) {
                return name ? named.at(*name) : engine::PictureBytesPtr{};
            };
            for (engine::Shot& p : shot.products) {
                upload.scene.push_back({part(p.mainPicture), part(p.sidePicture),
                                        part(p.backPicture), part(p.coverPicture)});
            }
        }
        for (const auto& [name, value] : fieldParts)
            field(name, value);
        if (orientation) engine::setShotSetting(shot, "orientation", *orientation, "orientation");
        // The uploaded environment stands for the environment file of the other front ends.
        if (upload.environment) shot.studio.environmentFile = "environment";
        // The uploaded cover stands for the cover file of the other front ends.
        if (upload.cover) shot.coverPicture = "cover";
        // An uploaded mask stands for its file likewise; a default mask of the service's own
        // stays the service's.
        if (upload.masks.foil) shot.foilMask = "foil";
        if (upload.masks.spotGloss) shot.spotGlossMask = "spot-gloss";
        const auto spell = [](std::string_view key) { return '"' + std::string(key) + '"'; };
        engine::settleScene(shot, std::vector<std::string>(given.begin(), given.end()), spell);
        engine::settleCover(shot, std::vector<std::string>(given.begin(), given.end()), spell);
        if (upload.cover) upload.main = upload.side = upload.back = nullptr;
        const render::PixelSize size =
            render::exportPixelSize(shot.view.width, shot.view.height, shot.view.scale, 1 << 30);
        if (size.width > limits_.maxEdge || size.height > limits_.maxEdge) {
            throw BadRequest("size and scale give an image of " + std::to_string(size.width) +
                             " x " + std::to_string(size.height) +
                             " pixels; this service makes at most " +
                             std::to_string(limits_.maxEdge) + " pixels a side");
        }
        shot.output.file.clear(); // the image comes back in the answer
        // The service's default quality is for WebP answers; a PNG asked for goes without it.
        engine::settleQuality(shot, given.contains("quality"), "format=webp");
        return shot;
    }

    void render(Request request, Responder respond) {
        Upload upload;
        engine::Shot shot;
        try {
            shot = shotFor(request, upload);
            for (const auto& p : {upload.main, upload.side, upload.back}) {
                if (p) upload.pixels += claimedPixels(*p, shot, false);
            }
            if (upload.cover) upload.pixels += claimedPixels(*upload.cover, shot, true);
            if (upload.environment) upload.pixels += claimedEnvironmentPixels(*upload.environment);
            // A mask is decoded as the front picture is, and with a cover held whole as it is.
            for (const auto& p : {upload.masks.foil, upload.masks.spotGloss})
                if (p) upload.pixels += claimedPixels(*p, shot, shot.coverPicture.has_value());
            // Every product's pictures count against the budget, each part as often as a
            // product names it: each is decoded for its product.
            for (const engine::SceneUploads& u : upload.scene) {
                for (const auto& p : {u.main, u.side, u.back})
                    if (p) upload.pixels += claimedPixels(*p, shot, false);
                if (u.cover) upload.pixels += claimedPixels(*u.cover, shot, true);
            }
        } catch (const std::exception& e) { // BadRequest, FormError, SettingError, decoding
            return respond(errorResponse(400, e.what()));
        }
        request.body = {}; // the pictures hold their own bytes now
        // Pictures that the budget could not hold on an idle service would wait for ever.
        if (upload.pixels > limits_.maxPicturesMpx << 20) {
            char mpx[32];
            std::snprintf(mpx, sizeof mpx, "%.1f", static_cast<double>(upload.pixels) / (1 << 20));
            return respond(errorResponse(413, std::string("the uploaded pictures hold ") + mpx +
                                                  " Mpx; this service takes at most " +
                                                  std::to_string(limits_.maxPicturesMpx) +
                                                  " Mpx of pictures at a time"));
        }
        if (!pictures_.take(upload.pixels)) return respond(busy());
        if (metrics_.queued.fetch_add(1) >= limits_.queue) {
            metrics_.queued.fetch_sub(1);
            pictures_.give(upload.pixels);
            return respond(busy());
        }
        const engine::Format format = engine::formatOf(shot);
        engine_.render(
            std::move(shot), std::move(upload.main), std::move(upload.side), std::move(upload.back),
            [this, format, pixels = upload.pixels, respond](engine::ShotResult r) {
                metrics_.queued.fetch_sub(1);
                pictures_.give(pixels);
                if (!r.ok) return respond(errorResponse(r.badInput ? 400 : 500, r.error));
                metrics_.rendered(r.renderMs / 1000, r.encodeMs / 1000);
                Response answer{200,
                                format == engine::Format::Webp ? "image/webp" : "image/png",
                                std::move(r.encoded),
                                {}};
                // What the pictures did not give as their files say: drawn all the same.
                for (const std::string& w : r.warnings)
                    answer.headers.emplace_back("Veltrano-Warning", headerText(w));
                if (r.crop) {
                    // Where the trimmed image lies in the full view: x, y, width, height.
                    answer.headers.emplace_back(
                        "Veltrano-Crop",
                        std::to_string(r.crop->x) + ',' + std::to_string(r.crop->y) + ',' +
                            std::to_string(r.crop->width) + ',' + std::to_string(r.crop->height));
                }
                respond(std::move(answer));
            },
            request.abandoned, std::move(upload.cover), std::move(upload.scene),
            std::move(upload.environment), std::move(upload.masks));
    }

    // A header's value is one line of visible ASCII: anything else becomes '?'.
    static std::string headerText(const std::string& text) {
        std::string out;
        for (const char c : text.substr(0, 1000))
            out += c >= 0x20 && c < 0x7f ? c : '?';
        return out;
    }

    const engine::Shot& defaults_;
    const Limits& limits_;
    engine::BatchEngine& engine_;
    Log& log_;
    const HttpServer* server_ = nullptr;
    PictureBudget pictures_;
    const std::string openApi_; // the service's settings are fixed, so is what it says of them
    ServiceMetrics metrics_;
};

// Has the engine render a shot and waits for its result.
engine::ShotResult renderAndWait(engine::BatchEngine& engine, engine::Shot shot) {
    auto promise = std::make_shared<std::promise<engine::ShotResult>>();
    std::future<engine::ShotResult> result = promise->get_future();
    engine.render(std::move(shot), nullptr, nullptr, nullptr,
                  [promise](engine::ShotResult r) { promise->set_value(std::move(r)); });
    return result.get();
}

// Connections need descriptors: the soft limit goes up to the hard one, and the connection
// limit comes down to what the descriptors allow.
void fitConnectionsToDescriptors(Limits& limits) {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return;
    if (r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
        ::getrlimit(RLIMIT_NOFILE, &r);
    }
    if (r.rlim_cur == RLIM_INFINITY) return;
    const long long room = static_cast<long long>(r.rlim_cur) - kSpareDescriptors;
    if (limits.maxConnections > room) {
        limits.maxConnections = std::max(1LL, room);
        std::fprintf(stderr,
                     "veltrano-render: the system allows %lld open files; --max-connections is "
                     "lowered to %lld\n",
                     static_cast<long long>(r.rlim_cur), limits.maxConnections);
    }
}

volatile std::sig_atomic_t g_stopAsked = 0;
extern "C" void askToStop(int) {
    g_stopAsked = 1;
}

} // namespace

int run(const ServiceSettings& settings) {
    // A log reader that has gone must not end the service: its writes fail instead.
    std::signal(SIGPIPE, SIG_IGN);
    // A stop asked for while the service starts is kept until it can act on it.
    platform::onStopRequests(askToStop);
    const ListenAddress& address = settings.listen;
    // A name that gives no address is found out before the renderer starts.
    std::vector<std::string> addresses;
    try {
        addresses = HttpServer::addressesOf(address.host);
    } catch (const std::runtime_error& e) {
        throw SettingsError("--serve cannot find the host \"" + address.host + "\" (" + e.what() +
                            "); give an IP address or a name this machine resolves, such as "
                            "localhost");
    }
    Limits limits = settings.limits;

    // A service whose own defaults cannot make an image would answer every request 400.
    try {
        engine::Shot check = settings.defaults;
        engine::settleQuality(check, true);
    } catch (const engine::SettingError& e) {
        throw SettingsError(e.what());
    }

    const int jobs = settings.jobs > 0
                         ? settings.jobs
                         : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    engine::BatchEngine engine(jobs, static_cast<std::size_t>(settings.cacheMb) << 20, nullptr,
                               {limits.maxPictureMpx << 20, static_cast<int>(limits.maxEdge)});
    if (limits.maxEdge > engine.maxBitmapSize()) {
        limits.maxEdge = engine.maxBitmapSize();
        std::fprintf(stderr,
                     "veltrano-render: the renderer makes at most %lld pixels a side; "
                     "--max-edge is lowered to that\n",
                     limits.maxEdge);
    }
    // One shot before the first client: the driver compiles its shaders on the first draw, and
    // /healthz should say "ok" only once drawing is known to work. The defaults' own shot, so
    // that defaults which cannot render are found now.
    {
        engine::Shot first = settings.defaults;
        first.output.file.clear();
        const render::PixelSize size =
            render::exportPixelSize(first.view.width, first.view.height, first.view.scale, 1 << 30);
        if (size.width > limits.maxEdge || size.height > limits.maxEdge) {
            throw SettingsError("--size and --scale give an image of " +
                                std::to_string(size.width) + " x " + std::to_string(size.height) +
                                " pixels; --max-edge is " + std::to_string(limits.maxEdge));
        }
        const engine::ShotResult r = renderAndWait(engine, std::move(first));
        if (!r.ok) {
            if (r.badInput) throw SettingsError("the service's own settings fail: " + r.error);
            throw std::runtime_error("the renderer cannot draw: " + r.error);
        }
    }
    fitConnectionsToDescriptors(limits);

    if (g_stopAsked) {
        std::fprintf(stderr, "veltrano-render: stopped\n");
        return 0;
    }

    Log log;
    Service service(settings.defaults, limits, engine, log);
    HttpServer server(service, limits);
    service.setServer(&server);
    const int port = server.listen(address.host, addresses, address.port);
    const bool v6 = address.host.find(':') != std::string::npos;
    std::string resolved; // the addresses a name gave
    if (addresses.size() > 1 || addresses.front() != address.host) {
        for (const std::string& a : addresses)
            resolved += (resolved.empty() ? " (" : ", ") + a;
        resolved += ')';
    }
    log.line("veltrano-render: serving on http://" + std::string(v6 ? "[" : "") + address.host +
             (v6 ? "]" : "") + ':' + std::to_string(port) + '/' + resolved);
    server.run(2, [] { return g_stopAsked != 0; });
    log.line("veltrano-render: stopped");
    return 0;
}

} // namespace serve
