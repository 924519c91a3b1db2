#pragma once

#include "Limits.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace serve {

using Clock = std::chrono::steady_clock;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method; // as sent; "BAD" when the request line could not be read
    std::string target; // as sent
    std::string path;   // the target before any '?', percent-decoded
    std::string query;  // after it
    HeaderList headers; // names in lower case
    std::string body;
    Clock::time_point arrived; // the request's first byte
    // Set when the client closes its connection before its answer: nobody will read it.
    std::shared_ptr<const std::atomic<bool>> abandoned;

    // The first value of a header field (name in lower case), or empty.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
};

struct Response {
    int status = 200;
    std::string contentType;
    std::string body;
    HeaderList headers;
};

// Answers a request exactly once, from any thread.
using Responder = std::function<void(Response)>;

// What the server asks of the program it serves.
class Handler {
public:
    virtual ~Handler() = default;
    // After a request's headers, before its body is read: an answer given here is sent at once,
    // the body left unread, and the connection then closed.
    virtual std::optional<Response> screen(const Request& head) = 0;
    // A whole request.
    virtual void handle(Request request, Responder respond) = 0;
    // An answer the server makes itself (400, 408, 413, 414, 431, 503) with this message.
    virtual Response error(int status, const std::string& message) = 0;
    // Every answer, once it is sent or could not be (status 499, as is the custom: the client
    // left before its answer was delivered): for the log and the metrics.
    virtual void answered(const Request& request, int status, std::size_t bytes) = 0;
};

// An HTTP/1.1 server in which a connection costs a socket and a small buffer, never a thread:
// every socket is driven by a few I/O threads, and a request that waits for a render holds
// nothing else. Every limit of serve::Limits that concerns the protocol is enforced here.
class HttpServer {
public:
    HttpServer(Handler& handler, const Limits& limits);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The addresses to listen on for a host: an IP address itself, or those a name resolves to
    // (from /etc/hosts or DNS). Throws std::runtime_error with the resolver's reason.
    static std::vector<std::string> addressesOf(const std::string& host);
    // Binds and listens on each of host's addresses, all on one port; answers it (a free one for
    // port 0). An address of a family the machine lacks is passed over while another serves.
    // Throws std::runtime_error "cannot listen on HOST:PORT (ADDRESS): reason".
    int listen(const std::string& host, const std::vector<std::string>& addresses, int port);
    // Serves until SIGINT or SIGTERM (those not ignored), or at once when stopAsked() says a
    // stop was asked for before: then stops accepting, closes the connections that have not
    // sent a request's headers, answers every request whose headers it has read, and returns.
    void run(int threads, const std::function<bool()>& stopAsked);

    long long connectionsOpen() const;
    long long connectionsRefused() const;

    struct Impl; // shared with the connections, which may outlive a call

private:
    std::shared_ptr<Impl> d;
};

} // namespace serve
