// veltrano-render --serve against clients that are slow, malformed, oversized or many: each
// gets its answer (or its connection closed) within the service's limits, and the service stays
// small and keeps answering everyone else.
#include "PictureBytes.h"
#include "RawClient.h"
#include "ServiceProcess.h"
#include "TempDir.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <filesystem>

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using raw::headerOf;
using raw::Raw;
using raw::statusOf;

std::string post(const std::string& path, const std::string& extraHeaders) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; " +
           "boundary=b\r\n" + extraHeaders + "\r\n";
}

std::string chunk(const std::string& data) {
    char size[20];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

const std::string kForm = "--b\r\nContent-Disposition: form-data; name=\"y\"\r\n\r\n5\r\n--b--\r\n";

// A whole multipart render request of a small form.
std::string renderPost() {
    return post("/render", "Content-Length: " + std::to_string(kForm.size()) + "\r\n") + kForm;
}

// Uploads picture as the part "main"; with wait, waits for the answer.
std::string upload(Raw& c, const std::string& picture, const std::string& target = "/render",
                   bool wait = true) {
    const std::string form = "--b\r\nContent-Disposition: form-data; name=\"main\"; "
                             "filename=\"a.png\"\r\n\r\n" +
                             picture + "\r\n--b--\r\n";
    c.send(post(target, "Content-Length: " + std::to_string(form.size()) + "\r\n") + form);
    return wait ? c.readAnswer(5000) : std::string();
}

struct Outcome {
    int status = 0;
    std::string detail; // what else was seen, for the failure message
};

struct Case {
    const char* what;
    std::function<Outcome(int port)> run;
    int status;
};

// Sends the body in pieces until the service answers or stops taking it; the answer.
Outcome sendUntilAnswered(Raw& c, const std::string& head, const std::string& piece,
                          long long most) {
    c.send(head);
    for (long long sent = 0; sent < most && !c.answered(); sent += piece.size()) {
        if (!c.send(piece)) break;
    }
    const std::string answer = c.readAll();
    return {statusOf(answer), answer.substr(0, 300)};
}

} // namespace

TEST(ServeHostile, EachHostileRequestGetsItsAnswerWithinTheLimits) {
    Service service({"--max-body-mb", "1", "--queue", "4", "--timeout", "2", "--max-picture-mpx",
                     "4", "--max-pictures-mpx", "1", "--jobs", "1"});
    const int port = service.port();
    ASSERT_GT(port, 0);
    const long long rssBefore = service.rssKb();
    const std::string mib(1 << 20, 'a');

    const Case cases[] = {
        {"chunked body over the limit",
         [&](int p) {
             Raw c(p);
             return sendUntilAnswered(c, post("/render", "Transfer-Encoding: chunked\r\n"),
                                      chunk(std::string(64 * 1024, 'a')), 64ll << 20);
         },
         413},
        {"length over the limit, refused before the body",
         [&](int p) {
             Raw c(p);
             c.send(post("/render", "Content-Length: 300000000\r\n"));
             return Outcome{statusOf(c.readAll()), {}};
         },
         413},
        {"length and chunked together",
         [&](int p) {
             Raw c(p);
             c.send(post("/render", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n") +
                    chunk(kForm) + "0\r\n\r\n");
             return Outcome{statusOf(c.readAll()), {}};
         },
         400},
        {"a coding other than chunked",
         [&](int p) {
             Raw c(p);
             c.send(post("/render", "Transfer-Encoding: gzip\r\n") + kForm);
             return Outcome{statusOf(c.readAll()), {}};
         },
         400},
        {"a body to /metrics is not read",
         [&](int p) {
             Raw c(p);
             c.send(post("/metrics", "Content-Length: 900000\r\n")); // the body never comes
             return Outcome{statusOf(c.readAll(3000)), {}};
         },
         405},
        {"a body to an unknown path is not read",
         [&](int p) {
             Raw c(p);
             c.send("PUT /x HTTP/1.1\r\nHost: x\r\nContent-Length: 900000\r\n\r\n");
             return Outcome{statusOf(c.readAll(3000)), {}};
         },
         404},
        {"request line over 8 KiB",
         [&](int p) {
             Raw c(p);
             c.send("GET /render?" + std::string(9000, 'x') + " HTTP/1.1\r\nHost: x\r\n\r\n");
             return Outcome{statusOf(c.readAll()), {}};
         },
         414},
        {"a request line without end",
         [&](int p) {
             Raw c(p);
             return sendUntilAnswered(c, "GET /", mib, 200ll << 20);
         },
         414},
        {"header fields over 16 KiB",
         [&](int p) {
             Raw c(p);
             c.send("GET /healthz HTTP/1.1\r\nHost: x\r\nX-A: " + std::string(9000, 'a') +
                    "\r\nX-B: " + std::string(9000, 'b') + "\r\n\r\n");
             return Outcome{statusOf(c.readAll()), {}};
         },
         431},
        {"header lines without end",
         [&](int p) {
             Raw c(p);
             return sendUntilAnswered(c, "GET /healthz HTTP/1.1\r\n", "X-A: aaaaaaaa\r\n",
                                      200ll << 20);
         },
         431},
        {"a request dripped past the timeout",
         [&](int p) {
             Raw c(p);
             const std::string request =
                 "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(40, 's') + "\r\n\r\n";
             // 70 bytes, one every 100 ms: 7 s against a timeout of 2 s.
             for (const char b : request) {
                 if (c.answered() || !c.send(std::string(1, b))) break;
                 std::this_thread::sleep_for(100ms);
             }
             return Outcome{statusOf(c.readAll()), {}};
         },
         408},
        {"a body that stops coming",
         [&](int p) {
             Raw c(p);
             c.send(post("/render", "Content-Length: 1000\r\n") + "--b\r\n");
             return Outcome{statusOf(c.readAll(5000)), {}};
         },
         408},
        {"a compression coding before chunked",
         [&](int p) {
             Raw c(p);
             c.send(post("/render", "Transfer-Encoding: gzip, chunked\r\n") + chunk(kForm) +
                    "0\r\n\r\n");
             return Outcome{statusOf(c.readAll()), {}};
         },
         415},
        {"a chunk line that does not fit a buffer",
         [&](int p) {
             Raw c(p);
             c.send(post("/render", "Transfer-Encoding: chunked\r\n") +
                    "5;x=" + std::string(100000, 'e'));
             return Outcome{statusOf(c.readAll(5000)), {}};
         },
         400},
        {"no Host in HTTP/1.1",
         [&](int p) {
             Raw c(p);
             c.send("GET /healthz HTTP/1.1\r\n\r\n");
             return Outcome{statusOf(c.readAll()), {}};
         },
         400},
        {"an expectation other than 100-continue",
         [&](int p) {
             Raw c(p);
             c.send("GET /healthz HTTP/1.1\r\nHost: x\r\nExpect: 200-ok\r\n\r\n");
             return Outcome{statusOf(c.readAll()), {}};
         },
         417},
        {"a refusal closes a connection the client asked to close",
         [&](int p) {
             Raw c(p);
             c.send("GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
             const std::string answer = c.readAll(1500);
             return Outcome{c.closed() ? statusOf(answer) : -1, answer.substr(0, 200)};
         },
         404},
        {"HTTP/1.0 keep-alive is said back",
         [&](int p) {
             Raw c(p);
             c.send("GET /healthz HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
             const std::string answer = c.readAnswer();
             const bool kept = answer.rfind("HTTP/1.0 200", 0) == 0 &&
                               headerOf(answer, "Connection") == "keep-alive";
             return Outcome{kept ? 200 : -1, answer.substr(0, 200)};
         },
         200},
        {"an absolute-form target",
         [&](int p) {
             Raw c(p);
             c.send("GET http://localhost/healthz HTTP/1.1\r\nHost: localhost\r\n\r\n");
             return Outcome{statusOf(c.readAnswer()), {}};
         },
         200},
        {"a keep-alive connection left idle past the timeout",
         [&](int p) {
             Raw c(p);
             c.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
             const int status = statusOf(c.readAnswer());
             const std::string more = c.readAll(6000); // the timeout is 2 s
             return Outcome{c.closed() && more.empty() ? status : -1, more.substr(0, 200)};
         },
         200},
        {"HEAD /render does not render",
         [&](int p) {
             Raw c(p);
             c.send("HEAD /render HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
             const std::string answer = c.readAll();
             return Outcome{statusOf(answer), headerOf(answer, "Allow")};
         },
         405},
        // Between the limit of one picture (4) and that of all in flight (1): it can never fit.
        {"an uploaded picture over the budget of pictures in flight",
         [&](int p) {
             Raw c(p);
             const std::string answer = upload(c, pngBytes(1500, 1000).toStdString());
             const bool named = answer.find("at most 1 Mpx of pictures") != std::string::npos;
             return Outcome{named ? statusOf(answer) : -1, answer.substr(0, 300)};
         },
         413},
        {"an upload whose header cannot be read",
         [&](int p) {
             Raw c(p);
             const std::string answer = upload(c, "not a picture");
             const bool named = answer.find("Loading bitmap failed (main).") != std::string::npos;
             return Outcome{named ? statusOf(answer) : -1, answer.substr(0, 300)};
         },
         400},
        {"a PNG signature before nonsense",
         [&](int p) {
             Raw c(p);
             const std::string answer = upload(c, "\x89PNG" + std::string(1000, 'y'));
             const bool named = answer.find("Loading bitmap failed (main).") != std::string::npos;
             return Outcome{named ? statusOf(answer) : -1, answer.substr(0, 300)};
         },
         400},
    };
    for (const Case& c : cases) {
        const auto started = Clock::now();
        const Outcome o = c.run(port);
        EXPECT_EQ(o.status, c.status) << c.what << ": " << o.detail;
        EXPECT_LT(Clock::now() - started, 20s) << c.what;
    }
    // What was sent in hundreds of MiB was never held.
    EXPECT_LT(service.rssKb() - rssBefore, 64 * 1024);

    // Pictures that fit alone but not beside those of a render in flight wait their turn.
    {
        Raw first(port);
        const std::string picture = pngBytes(800, 800).toStdString(); // 0.6 of 2^20 pixels
        // Large enough to be in flight long after the queue shows it, on any machine.
        upload(first, picture, "/render?size=6000x6000", false);
        httplib::Client client = service.client();
        for (int i = 0; i < 400; ++i) {
            const auto m = client.Get("/metrics");
            if (m && m->body.find("\nveltrano_queue_depth 1") != std::string::npos) break;
            std::this_thread::sleep_for(10ms);
        }
        Raw second(port);
        const std::string answer = upload(second, picture);
        EXPECT_EQ(statusOf(answer), 503) << answer.substr(0, 300);
        EXPECT_EQ(headerOf(answer, "Retry-After"), "1");
        EXPECT_EQ(statusOf(first.readAnswer(60000)), 200);
    }

    // Refusals made before any routing are logged with their own time, not the clock's epoch.
    httplib::Client client = service.client();
    EXPECT_EQ(client.Get("/healthz")->status, 200);
    const CliRun end = service.stop();
    EXPECT_EQ(end.exitCode, 0);
    // One line a request: the decoders' own words stay out of the log.
    EXPECT_FALSE(end.err.contains("libpng")) << end.err.toStdString();
    const QRegularExpression line(R"(\nBAD - 414 \d+ ([0-9.]+) ms\n)");
    const QRegularExpressionMatch m = line.match(QString::fromUtf8(end.err));
    ASSERT_TRUE(m.hasMatch()) << end.err.toStdString();
    EXPECT_LT(m.captured(1).toDouble(), 60000);
}

TEST(ServeHostile, TheHeadsLimitsHoldHoweverItIsSplitIntoWrites) {
    Service service;
    ASSERT_GT(service.port(), 0);
    // A request line of n bytes, and header fields of n bytes together (each with its CRLF).
    const auto line = [](std::size_t n) {
        if (n == 21) return std::string("GET /healthz HTTP/1.1\r\n");
        const std::string end = " HTTP/1.1";
        return "GET /healthz?" + std::string(n - 13 - end.size(), 'q') + end + "\r\n";
    };
    const auto fields = [](std::size_t n) {
        return "Host: x\r\nX-Pad: " + std::string(n - 9 - 9, 'p') + "\r\n";
    };
    std::string manyFields = "Host: x\r\n";
    for (int i = 0; i < 29; ++i)
        manyFields += "X-F" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
    const struct {
        const char* what;
        std::string head;
        int status;
    } heads[] = {
        {"29 KB of header fields", line(21) + manyFields + "\r\n", 431},
        {"one field of 24.6 KB", line(21) + fields(24600) + "\r\n", 431},
        {"a request line of 9000 bytes", line(9000) + fields(20) + "\r\n", 414},
        {"both at their limits", line(8192) + fields(16384) + "\r\n", 200},
        {"a request line one byte over", line(8193) + fields(20) + "\r\n", 414},
        {"header fields one byte over", line(8192) + fields(16385) + "\r\n", 431},
    };
    const struct {
        const char* what;
        std::vector<std::size_t> pieces; // sizes in turn, the last repeated
    } splits[] = {
        {"in one write", {1 << 20}},
        {"byte by byte", {1}},
        {"the line's first bytes, then the rest", {23, 1 << 20}},
        {"in pieces of 1000", {1000}},
        {"in pieces of 4097", {4097}},
        {"a small piece, then large ones", {7, 8300, 12289}},
    };
    for (const auto& h : heads) {
        for (const auto& split : splits) {
            Raw c(service.port());
            c.sendAtOnce();
            std::string_view rest = h.head;
            for (std::size_t i = 0; !rest.empty(); ++i) {
                const std::size_t n =
                    std::min(rest.size(), split.pieces[std::min(i, split.pieces.size() - 1)]);
                if (!c.send(rest.substr(0, n))) break;
                rest.remove_prefix(n);
            }
            EXPECT_EQ(statusOf(c.readAnswer()), h.status) << h.what << ", " << split.what;
        }
    }
}

TEST(ServeHostile, BodiesCountAgainstTheirBudgetOnlyForWhatTheyHaveSent) {
    Service service({"--max-body-mb", "1"});
    ASSERT_GT(service.port(), 0);
    const int port = service.port();
    {
        // Uploads that have sent their headers and nothing more hold nothing.
        std::vector<std::unique_ptr<Raw>> idle;
        for (int i = 0; i < 8; ++i) {
            idle.push_back(std::make_unique<Raw>(port));
            idle.back()->send(i % 2 ? post("/render", "Transfer-Encoding: chunked\r\n")
                                    : post("/render", "Content-Length: 1048576\r\n"));
        }
        Raw c(port);
        c.send(renderPost());
        EXPECT_EQ(statusOf(c.readAnswer()), 200);
    }
    {
        // Four bodies of nearly the largest size being read fill the budget; a fifth waits.
        std::vector<std::unique_ptr<Raw>> held;
        for (int i = 0; i < 4; ++i) {
            held.push_back(std::make_unique<Raw>(port));
            held.back()->send(post("/render", "Content-Length: 1048576\r\n") +
                              std::string((1 << 20) - 10, 'a'));
        }
        std::this_thread::sleep_for(300ms);
        Raw c(port);
        c.send(renderPost());
        const std::string answer = c.readAll();
        EXPECT_EQ(statusOf(answer), 503) << answer;
        EXPECT_EQ(headerOf(answer, "Retry-After"), "1");
        // A request without a body is not held up.
        Raw get(port);
        get.send("GET /render?y=5 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(statusOf(get.readAll()), 200);
    }
    // Once those connections are gone, their share is free again.
    std::this_thread::sleep_for(300ms);
    Raw c(port);
    c.send(renderPost());
    EXPECT_EQ(statusOf(c.readAnswer()), 200);
}

TEST(ServeHostile, AnnouncedBodiesHoldNoMemoryUntilTheirBytesCome) {
    // What the service takes when nobody asks much of it, then the same service with 1 GiB of
    // address space beyond that, as a container's limit or strict overcommit leaves it.
    long long usual = 0;
    {
        Service probe;
        ASSERT_GT(probe.port(), 0);
        Raw c(probe.port());
        c.send(renderPost());
        EXPECT_EQ(statusOf(c.readAnswer()), 200);
        usual = probe.addressSpaceKb() << 10;
    }
    ASSERT_GT(usual, 0);
    Service service({}, usual + (1ll << 30));
    ASSERT_GT(service.port(), 0);
    // Forty uploads announce the largest body (64 MiB: 2.5 GiB together) and send 1 KB each.
    std::vector<std::unique_ptr<Raw>> stalled;
    for (int i = 0; i < 40; ++i) {
        stalled.push_back(std::make_unique<Raw>(service.port()));
        stalled.back()->send(post("/render", "Content-Length: 67108864\r\n") +
                             std::string(1000, 'a'));
    }
    Raw health(service.port());
    health.send("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusOf(health.readAll()), 200);
    Raw c(service.port());
    c.send(renderPost());
    EXPECT_EQ(statusOf(c.readAnswer()), 200);
    EXPECT_TRUE(service.running());
}

TEST(ServeHostile, RefusalsBeforeTheBodyReachTheClientWhileItIsStillSending) {
    Service service;
    ASSERT_GT(service.port(), 0);
    // A compressed upload is refused from its headers; the client, still sending, must see the
    // refusal and not a reset connection.
    const std::string body(8 << 20, 'z');
    int refused = 0;
    for (int i = 0; i < 12; ++i) {
        Raw c(service.port());
        c.send(post("/render", "Content-Encoding: gzip\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n"));
        c.send(body);
        refused += statusOf(c.readAll()) == 415;
    }
    EXPECT_EQ(refused, 12);
}

TEST(ServeHostile, ConnectionsAreBoundedInAllAndByAddressAndIdleOnesCostNoAnswers) {
    Service service({"--max-connections", "40", "--max-connections-per-client", "16"});
    ASSERT_GT(service.port(), 0);
    const int port = service.port();
    // Each connection over a limit is answered 503 at once and closed, never reset, and counted.
    const auto refused = [](Raw& c, const char* says) {
        const std::string answer = c.readAll(5000);
        EXPECT_EQ(statusOf(answer), 503) << answer.substr(0, 300);
        EXPECT_EQ(headerOf(answer, "Retry-After"), "1");
        EXPECT_EQ(headerOf(answer, "Content-Type"), "application/json");
        EXPECT_NE(answer.find("{\"error\":\""), std::string::npos) << answer;
        EXPECT_NE(answer.find(says), std::string::npos) << answer;
        EXPECT_TRUE(c.closed());
        EXPECT_FALSE(c.reset());
    };
    // Twenty requests from one address at once: sixteen are answered and kept, four refused.
    std::vector<std::unique_ptr<Raw>> open, over;
    for (int i = 0; i < 20; ++i) {
        auto c = std::make_unique<Raw>(port, "127.0.0.2");
        c->send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
        open.push_back(std::move(c));
    }
    for (auto& c : open) {
        if (!c->answered(5000)) continue;
        if (statusOf(c->readAnswer()) == 503) over.push_back(std::move(c));
    }
    std::erase(open, nullptr);
    EXPECT_EQ(open.size(), 16u);
    ASSERT_EQ(over.size(), 4u);
    for (auto& c : over)
        EXPECT_TRUE(c->readAll(5000).empty() && c->closed() && !c->reset());
    Raw extra(port, "127.0.0.2");
    refused(extra, "this address has 16 connections open");
    // Slow and idle clients from other addresses fill the rest: half-sent headers.
    for (int a = 3; a < 5; ++a) {
        const std::string from = "127.0.0." + std::to_string(a);
        for (int i = 0; i < 12; ++i) {
            open.push_back(std::make_unique<Raw>(port, from.c_str()));
            open.back()->send("GET /healthz HTTP/1.1\r\nHo");
        }
    }
    // Forty in all: the next one, from anywhere, is refused, its request unread.
    std::this_thread::sleep_for(200ms);
    Raw full(port, "127.0.0.9");
    full.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    refused(full, "the service has 40 connections open");
    // Freed places are taken again, and whoever gets one is answered at once.
    open.erase(open.begin(), open.begin() + 4);
    std::this_thread::sleep_for(200ms);
    Raw again(port, "127.0.0.9");
    again.send("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string metrics = again.readAll();
    EXPECT_EQ(statusOf(metrics), 200);
    EXPECT_NE(metrics.find("\nveltrano_connections_refused_total 6\n"), std::string::npos)
        << metrics;
}

TEST(ServeHostile, SigtermAnswersEveryRequestWhoseHeadersWereRead) {
    Service service({"--jobs", "1"});
    ASSERT_GT(service.port(), 0);
    const int port = service.port();
    // Renders that queue behind each other; an idle connection, one with half its headers.
    std::vector<std::unique_ptr<Raw>> renders;
    for (int i = 0; i < 8; ++i) {
        renders.push_back(std::make_unique<Raw>(port));
        renders.back()->send("GET /render?size=900x900&y=" + std::to_string(i * 10) +
                             " HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    Raw idle(port);
    Raw half(port);
    half.send("GET /healthz HTTP/1.1\r\nHo");
    // Until the service has taken all eight: queued, or already rendered.
    httplib::Client client = service.client();
    const auto number = [](const std::string& text, const std::string& name) {
        const auto at = text.find("\n" + name + ' ');
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + name.size() + 2);
    };
    for (int i = 0; i < 200; ++i) {
        const auto m = client.Get("/metrics");
        if (m && number(m->body, "veltrano_queue_depth") +
                         number(m->body, "veltrano_render_seconds_count") >=
                     8)
            break;
        std::this_thread::sleep_for(50ms);
    }
    ::kill(static_cast<pid_t>(service.pid()), SIGTERM);
    int whole = 0;
    for (auto& r : renders) {
        const std::string answer = r->readAll(60000);
        const auto length = headerOf(answer, "Content-Length");
        const auto bodyAt = answer.find("\r\n\r\n");
        whole += statusOf(answer) == 200 && bodyAt != std::string::npos &&
                 answer.size() - bodyAt - 4 == std::stoul(length.empty() ? "0" : length);
    }
    EXPECT_EQ(whole, 8);
    EXPECT_EQ(idle.readAll(5000), "");
    EXPECT_EQ(half.readAll(5000), "");
    const CliRun end = service.stop();
    EXPECT_EQ(end.exitCode, 0) << end.err.toStdString();
    EXPECT_TRUE(end.err.endsWith("veltrano-render: stopped\n")) << end.err.toStdString();
}

TEST(ServeHostile, RendersForClientsThatHaveLeftAreNotMade) {
    Service service({"--jobs", "1"});
    ASSERT_GT(service.port(), 0);
    {
        std::vector<std::unique_ptr<Raw>> leaving;
        for (int i = 0; i < 10; ++i) {
            leaving.push_back(std::make_unique<Raw>(service.port()));
            leaving.back()->send("GET /render?size=1500x1500&y=" + std::to_string(i) +
                                 " HTTP/1.1\r\nHost: x\r\n\r\n");
        }
    } // all ten close at once
    // Everyone else is answered as soon as the render under way is done.
    Raw other(service.port());
    other.send("GET /render HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusOf(other.readAll(60000)), 200);
    httplib::Client client = service.client();
    const std::string metrics = client.Get("/metrics")->body;
    const auto at = metrics.find("\nveltrano_render_seconds_count ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LE(std::atoi(metrics.c_str() + at + 31), 3) << metrics;
    const CliRun end = service.stop();
    EXPECT_EQ(end.err.count("GET /render 499 0 "), 10) << end.err.toStdString();
}

TEST(ServeHostile, AClientThatClosesOnlyItsSendingSideIsAnswered) {
    Service service({"--jobs", "1"});
    ASSERT_GT(service.port(), 0);
    // Renders that queue behind each other: some clients shut their side while their render
    // waits, some while it is drawn. GETs and a POST with a body, kept alive or not.
    std::vector<std::unique_ptr<Raw>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<Raw>(service.port()));
        const std::string close = i % 2 ? "Connection: close\r\n" : "";
        clients.back()->send(i == 4 ? post("/render", close + "Content-Length: " +
                                                          std::to_string(kForm.size()) + "\r\n") +
                                          kForm
                                    : "GET /render?size=700x700&y=" + std::to_string(i) +
                                          " HTTP/1.1\r\nHost: x\r\n" + close + "\r\n");
        clients.back()->shutdownSending();
    }
    std::vector<std::size_t> sizes;
    for (auto& c : clients) {
        const std::string answer = raw::withoutInterim(c->readAll(60000));
        EXPECT_EQ(statusOf(answer), 200) << answer.substr(0, 300);
        const auto head = answer.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos);
        EXPECT_EQ(answer.substr(head + 4, 4), "\x89PNG");
        sizes.push_back(answer.size() - head - 4);
        EXPECT_EQ(std::to_string(sizes.back()), headerOf(answer, "Content-Length"));
    }
    const std::string log = service.stop().err.toStdString();
    EXPECT_EQ(log.find(" 499 "), std::string::npos) << log;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string line = (i == 4 ? "POST" : "GET") + std::string(" /render 200 ") +
                                 std::to_string(sizes[i]) + ' ';
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

TEST(ServeHostile, ALogNobodyReadsNeitherStopsNorEndsTheService) {
    for (const bool readerGone : {false, true}) {
        TempDir dir;
        const QString fifo = dir.path("log");
        ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
        int reader = ::open(fifo.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        QProcess p;
        p.setStandardErrorFile(fifo);
        p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        p.start(QStringLiteral(VELTRANO_RENDER_EXE), {"--serve", "127.0.0.1:0"});
        std::string log;
        int port = 0;
        for (int i = 0; i < 600 && port == 0; ++i) {
            char buf[4096];
            const ssize_t n = ::read(reader, buf, sizeof buf);
            if (n > 0) log.append(buf, static_cast<std::size_t>(n));
            const auto at = log.find("http://127.0.0.1:");
            if (at != std::string::npos && log.find('\n', at) != std::string::npos)
                port = std::atoi(log.c_str() + at + 17);
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_GT(port, 0) << log;
        if (readerGone) {
            ::close(reader); // the next log line meets a pipe without a reader
            reader = -1;
        }
        // Twenty thousand log lines that nobody reads: far more than a pipe and the log hold.
        Raw many(port);
        std::string requests;
        for (int i = 0; i < 100; ++i)
            requests += "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
        for (int round = 0; round < 200; ++round) {
            ASSERT_TRUE(many.send(requests)) << round;
            many.readAll(20);
        }
        Raw probe(port);
        probe.send("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        const std::string metrics = probe.readAll(5000);
        EXPECT_EQ(statusOf(metrics), 200) << readerGone;
        // A stuck reader: past the lines the log holds, the rest are dropped and counted.
        const auto at = metrics.find("\nveltrano_log_lines_dropped_total ");
        ASSERT_NE(at, std::string::npos);
        if (!readerGone) {
            EXPECT_GT(std::atoll(metrics.c_str() + at + 34), 0) << metrics;
        }
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        EXPECT_TRUE(p.waitForFinished(20000)) << readerGone;
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << readerGone;
        EXPECT_EQ(p.exitCode(), 0) << readerGone;
        if (reader >= 0) ::close(reader);
    }
}

TEST(ServeHostile, AStopAskedForWhileStartingEndsWithZero) {
    QProcess p;
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    p.start(QStringLiteral(VELTRANO_RENDER_EXE), {"--serve", "127.0.0.1:0"});
    ASSERT_TRUE(p.waitForStarted());
    // The service starts its engine's threads once it keeps a stop for later, and its renderer
    // is still starting then: a second thread is the moment, however slowly the process (under
    // a sanitizer, on a busy machine) reaches it.
    const std::string tasks = "/proc/" + std::to_string(p.processId()) + "/task";
    const auto threads = [&tasks] {
        std::error_code ec;
        long n = 0;
        for (std::filesystem::directory_iterator i(tasks, ec), end; !ec && i != end;
             i.increment(ec))
            ++n;
        return n;
    };
    for (int i = 0; i < 3000 && threads() < 2; ++i)
        std::this_thread::sleep_for(1ms);
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}
