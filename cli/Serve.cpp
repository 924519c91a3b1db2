#include "Serve.h"

#include "BatchEngine.h"
#include "ExportSize.h"
#include "FileWrite.h"
#include "Metrics.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <pthread.h>
#include <set>
#include <sys/socket.h>
#include <thread>

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

// When the request this thread is answering arrived, and the bytes its body may take; set
// before routing, read and released by the logger, which the library calls for every request
// that reached routing.
thread_local Clock::time_point t_arrived;
thread_local long long t_bodyReserved = 0;

// Request bodies of the largest size that may be read at once; a request beyond is answered 503.
constexpr long long kBodiesAtOnce = 4;

// The fields a request may set: the shot's settings. Pictures come only as the request's own
// bytes, so "main", "side" and "output" are not among them.
constexpr std::string_view kFields[] = {"x",    "y",     "z",      "radius",  "corner", "distance",
                                        "size", "scale", "format", "quality", "trim"};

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

void answerError(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(json(message), "application/json");
}

// A name from the request, as it may appear in a message: short and printable.
std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (const char c : name.substr(0, 64))
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    return out + (name.size() > 64 ? "...\"" : "\"");
}

// A path as it may appear in the log: control characters cannot break or forge a log line.
std::string printable(const std::string& s) {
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

// Has the engine render a shot and waits for its result. The promise is shared with the
// engine's thread, which may still be leaving set_value when this one wakes.
engine::ShotResult renderAndWait(engine::BatchEngine& engine, engine::Shot shot,
                                 engine::PictureBytesPtr main, engine::PictureBytesPtr side) {
    auto promise = std::make_shared<std::promise<engine::ShotResult>>();
    std::future<engine::ShotResult> result = promise->get_future();
    engine.render(std::move(shot), std::move(main), std::move(side),
                  [promise](engine::ShotResult r) { promise->set_value(std::move(r)); });
    return result.get();
}

const std::string& page() {
    static const std::string html = [] {
        QFile f(QStringLiteral(":/web/index.html"));
        f.open(QIODevice::ReadOnly);
        return f.readAll().toStdString();
    }();
    return html;
}

class Service {
public:
    Service(const Options& o, engine::BatchEngine& engine) : o_(o), engine_(engine) {
        const int asked = o.maxEdge.value_or(8192);
        maxEdge_ = std::min(asked, engine.maxBitmapSize());
        if (maxEdge_ < asked) {
            std::fprintf(stderr,
                         "veltrano-render: the renderer makes at most %d pixels a side; "
                         "--max-edge is lowered to that\n",
                         maxEdge_);
        }
        setUp();
    }

    httplib::Server& server() { return server_; }

private:
    void setUp() {
        // Beyond the queue, a few more threads read requests so that the ones over the limit
        // get their 503 at once instead of waiting unread.
        const int threads = o_.queue + 8;
        server_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        // An answer goes out as headers and then the image, two writes; with Nagle's algorithm
        // the second waits for the client's delayed ACK of the first, 40 ms on Linux.
        server_.set_tcp_nodelay(true);
        // The library's default also sets SO_REUSEPORT, with which a second service on the same
        // port would start without a word and take half of the connections.
        server_.set_socket_options([](socket_t sock) {
            const int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        server_.set_payload_max_length(static_cast<std::size_t>(o_.maxBodyMb) << 20);
        server_.set_read_timeout(o_.timeoutS, 0);
        server_.set_write_timeout(o_.timeoutS, 0);
        server_.set_default_headers({{"X-Content-Type-Options", "nosniff"}});

        server_.set_pre_routing_handler([this](const auto& req, auto& res) {
            t_arrived = Clock::now();
            return screen(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                    : httplib::Server::HandlerResponse::Handled;
        });
        server_.Get("/", [](const auto&, auto& res) {
            res.set_header(
                "Content-Security-Policy",
                "default-src 'self'; img-src 'self' blob: data:; connect-src 'self' blob:; "
                "style-src 'unsafe-inline'; script-src 'unsafe-inline'");
            res.set_header("Cache-Control", "no-cache");
            res.set_content(page(), "text/html; charset=utf-8");
        });
        server_.Get("/healthz",
                    [](const auto&, auto& res) { res.set_content("ok\n", "text/plain"); });
        server_.Get("/metrics", [this](const auto&, auto& res) {
            res.set_content(metrics_.text(), "text/plain; version=0.0.4");
        });
        server_.Get("/render", [this](const auto& req, auto& res) { render(req, res); });
        server_.Post("/render", [this](const auto& req, auto& res) { render(req, res); });

        server_.set_error_handler(httplib::Server::HandlerWithResponse(
            [this](const httplib::Request& req, httplib::Response& res) {
                if (!res.body.empty() || res.content_length_ > 0) {
                    return httplib::Server::HandlerResponse::Unhandled;
                }
                switch (res.status) {
                case 404:
                    if (req.path == "/render") {
                        res.set_header("Allow", "GET, HEAD, POST");
                        answerError(res, 405, "/render takes GET and POST");
                    } else if (req.path == "/" || req.path == "/healthz" ||
                               req.path == "/metrics") {
                        res.set_header("Allow", "GET, HEAD");
                        answerError(res, 405, quoted(req.path) + " takes GET");
                    } else {
                        answerError(res, 404, "there is nothing at " + quoted(req.path));
                    }
                    break;
                case 413:
                    answerError(res, 413,
                                "the request is larger than the limit of " +
                                    std::to_string(o_.maxBodyMb) + " MiB");
                    break;
                case 400:
                    answerError(res, 400, "the request could not be read (cut short or malformed)");
                    break;
                default:
                    answerError(res, res.status, "the request was refused");
                }
                return httplib::Server::HandlerResponse::Handled;
            }));
        server_.set_exception_handler([](const auto&, auto& res, std::exception_ptr) {
            answerError(res, 500, "the service failed to answer this request");
        });
        server_.set_logger([this](const auto& req, const auto& res) { log(req, res); });
    }

    // Answers a request whose body is left unread. The connection cannot carry another request
    // then; the library closes it when writing a body fails, so the body is written whole and
    // then reported as failed.
    static void answerAndClose(httplib::Response& res, int status, const std::string& message) {
        res.status = status;
        auto text = std::make_shared<const std::string>(json(message));
        res.set_content_provider(text->size(), "application/json",
                                 [text](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     sink.write(text->data() + offset, text->size() - offset);
                                     return false;
                                 });
        res.set_header("Connection", "close");
    }

    // Before a render request's body is read: a compressed one is refused (inflating it would
    // not be bounded by the body's limit), and the bodies read at once are held to a budget, so
    // that many large uploads together cannot exhaust memory. Bodies over the limit are left to
    // the library, which discards them and answers 413.
    bool screen(const httplib::Request& req, httplib::Response& res) {
        releaseBody();
        if (req.method != "POST" || req.path != "/render") return true;
        const std::string encoding = req.get_header_value("Content-Encoding");
        if (!encoding.empty() && encoding != "identity") {
            answerAndClose(
                res, 415, "compressed request bodies are not taken; send the pictures as they are");
            return false;
        }
        const long long maxBody = o_.maxBodyMb << 20;
        long long size = maxBody; // a chunked body may grow to the limit
        if (req.has_header("Content-Length")) {
            const auto length = req.get_header_value<std::uint64_t>("Content-Length");
            if (length > static_cast<std::uint64_t>(maxBody)) return true;
            size = static_cast<long long>(length);
        }
        if (receiving_.fetch_add(size) + size > kBodiesAtOnce * maxBody) {
            receiving_.fetch_sub(size);
            res.set_header("Retry-After", "1");
            answerAndClose(res, 503, "the service is busy; try again in a moment");
            return false;
        }
        t_bodyReserved = size;
        return true;
    }

    void releaseBody() {
        receiving_.fetch_sub(t_bodyReserved);
        t_bodyReserved = 0;
    }

    // The shot a request asks for: the command line's settings, then the request's fields.
    engine::Shot shotFor(const httplib::Request& req, engine::PictureBytesPtr& main,
                         engine::PictureBytesPtr& side) const {
        Options shot = o_;
        std::set<std::string> given;
        const auto field = [&](const std::string& name, const std::string& value) {
            if (std::find(std::begin(kFields), std::end(kFields), name) == std::end(kFields)) {
                throw BadRequest(
                    "unknown field " + quoted(name) +
                    "; fields are x, y, z, "
                    "radius, corner, distance, size, scale, format, quality, trim and samples");
            }
            if (!given.insert(name).second)
                throw BadRequest("the field " + quoted(name) + " is given twice");
            setShotOption(shot, name, value, name);
        };
        for (const auto& [name, value] : req.params) {
            if (name == "main" || name == "side") {
                throw BadRequest("pictures are sent as the parts \"main\" and \"side\" of a "
                                 "multipart POST /render");
            }
            field(name, value);
        }
        for (const auto& [name, part] : req.files) {
            if (name == "main" || name == "side") {
                auto& picture = name == "main" ? main : side;
                if (picture) throw BadRequest("the part " + quoted(name) + " is given twice");
                // A form whose file was not chosen sends an empty part without a file name.
                if (part.content.empty() && part.filename.empty()) continue;
                picture = std::make_shared<const engine::PictureBytes>(engine::PictureBytes{
                    name, QByteArray(part.content.data(), qsizetype(part.content.size()))});
            } else {
                field(name, part.content);
            }
        }
        const render::PixelSize size =
            render::exportPixelSize(shot.width, shot.height, shot.scale, 1 << 30);
        if (size.width > maxEdge_ || size.height > maxEdge_) {
            throw BadRequest("size and scale give an image of " + std::to_string(size.width) +
                             " x " + std::to_string(size.height) +
                             " pixels; this service makes at most " + std::to_string(maxEdge_) +
                             " pixels a side");
        }
        shot.output.clear(); // the image comes back in the answer
        checkOutputSettings(shot);
        return std::move(static_cast<engine::Shot&>(shot));
    }

    void render(const httplib::Request& req, httplib::Response& res) {
        if (req.method == "POST" && !req.is_multipart_form_data()) {
            answerError(res, 415, "POST /render takes multipart/form-data");
            return;
        }
        engine::PictureBytesPtr main, side;
        engine::Shot shot;
        try {
            shot = shotFor(req, main, side);
        } catch (const std::exception& e) { // BadRequest, UsageError
            answerError(res, 400, e.what());
            return;
        }
        if (metrics_.queued.fetch_add(1) >= o_.queue) {
            metrics_.queued.fetch_sub(1);
            res.set_header("Retry-After", "1");
            answerError(res, 503, "the service is busy; try again in a moment");
            return;
        }
        const engine::Format format = engine::formatOf(shot);
        engine::ShotResult r =
            renderAndWait(engine_, std::move(shot), std::move(main), std::move(side));
        metrics_.queued.fetch_sub(1);
        if (!r.ok) {
            answerError(res, r.badInput ? 400 : 500, r.error);
            return;
        }
        metrics_.rendered(r.renderMs / 1000, r.encodeMs / 1000);
        res.status = 200;
        res.body = std::move(r.encoded);
        res.set_header("Content-Type", format == engine::Format::Webp ? "image/webp" : "image/png");
        if (r.crop) {
            // Where the trimmed image lies in the full view: x, y, width, height.
            res.set_header("Veltrano-Crop", std::to_string(r.crop->x) + ',' +
                                                std::to_string(r.crop->y) + ',' +
                                                std::to_string(r.crop->width) + ',' +
                                                std::to_string(r.crop->height));
        }
    }

    void log(const httplib::Request& req, const httplib::Response& res) {
        releaseBody();
        const double seconds = std::chrono::duration<double>(Clock::now() - t_arrived).count();
        metrics_.answered(res.status, seconds);
        // One write per line, so that lines from several threads never mix.
        const std::size_t bytes =
            res.body.empty()
                ? std::strtoull(res.get_header_value("Content-Length").c_str(), nullptr, 10)
                : res.body.size();
        const std::string line = printable(req.method) + ' ' + printable(req.path) + ' ' +
                                 std::to_string(res.status) + ' ' + std::to_string(bytes) + ' ';
        std::fprintf(stderr, "%s%.1f ms\n", line.c_str(), seconds * 1000);
    }

    const Options& o_;
    engine::BatchEngine& engine_;
    int maxEdge_ = 0;
    std::atomic<long long> receiving_{0}; // bytes that the bodies being read may take
    ServiceMetrics metrics_;
    httplib::Server server_;
};

} // namespace

int runServe(const Options& o) {
    const ListenAddress address = parseListenAddress(*o.serve);

    // SIGINT and SIGTERM are taken by one thread, which stops the server; every other thread,
    // the engine's included, is started after they are blocked and never sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int sig : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        ::sigaction(sig, nullptr, &old);
        if (old.sa_handler != SIG_IGN) sigaddset(&stopSignals, sig);
    }
    sigaddset(&stopSignals, SIGUSR1); // only to wake the stopper when the server ends otherwise
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const int jobs =
        o.jobs > 0 ? o.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    engine::BatchEngine engine(jobs, static_cast<std::size_t>(o.cacheMb) << 20, nullptr,
                               {o.maxPictureMpx << 20, render::kMaxViewEdge});
    // One shot before the first client: the driver compiles its shaders on the first draw,
    // and /healthz should say "ok" only once drawing is known to work.
    {
        const engine::ShotResult r = renderAndWait(engine, {}, nullptr, nullptr);
        if (!r.ok) throw std::runtime_error("the renderer cannot draw: " + r.error);
    }
    Service service(o, engine);
    httplib::Server& server = service.server();

    int port = address.port;
    const bool bound = port == 0 ? (port = server.bind_to_any_port(address.host)) > 0
                                 : server.bind_to_port(address.host, port);
    if (!bound) {
        throw std::runtime_error("cannot listen on " + address.host + ':' +
                                 std::to_string(address.port) + ": " + image::systemMessage(errno));
    }

    std::atomic<bool> listening{true};
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        if (sig == SIGUSR1) return;
        // stop() is lost if it comes before the server's loop has begun; repeat until it ends.
        while (listening) {
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    const bool v6 = address.host.find(':') != std::string::npos;
    std::fprintf(stderr, "veltrano-render: serving on http://%s%s%s:%d/\n", v6 ? "[" : "",
                 address.host.c_str(), v6 ? "]" : "", port);
    std::fflush(stderr);
    // Returns once stopped, after the threads have answered every request they had read.
    const bool ok = server.listen_after_bind();
    listening = false;
    pthread_kill(stopper.native_handle(), SIGUSR1);
    stopper.join();
    if (!ok) throw std::runtime_error("the service stopped: it could not accept connections");
    std::fprintf(stderr, "veltrano-render: stopped\n");
    return 0;
}

} // namespace cli
