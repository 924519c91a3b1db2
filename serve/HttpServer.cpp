#include "HttpServer.h"

#include "ArrivedBody.h"
#include "Form.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace serve {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

std::string Request::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (n == name) return v;
    }
    return {};
}

bool Request::hasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [name](const auto& h) { return h.first == name; });
}

namespace {

// A request's head with its line ends: what the parser may hold before the body.
constexpr std::size_t kHeadBytes = kMaxRequestLine + kMaxHeaders + 4;
// The most read from a socket at once; a body arrives in pieces of this size at most.
constexpr std::size_t kReadBytes = 64 * 1024;
// After a refusal whose request body was left unread, how long the rest is read and dropped so
// that the client, still sending, sees the answer instead of a reset connection.
constexpr auto kLinger = std::chrono::seconds(2);
// Connections over a limit are answered and what they send is dropped for this long, this many
// at once; beyond, what has come is dropped and the connection closed.
constexpr auto kRefusalLinger = std::chrono::seconds(1);
constexpr long long kRefusalsLingering = 32;

// The answer to a connection over a limit: fixed and small, so that it is written at once into
// the new socket's empty buffer without reading the request.
std::string refusalAnswer(const std::string& message) {
    const std::string body = "{\"error\":\"" + message + "\"}\n";
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
           "X-Content-Type-Options: nosniff\r\nRetry-After: 1\r\nConnection: close\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

} // namespace

class Session;

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
    Handler& handler;
    Limits limits;
    net::io_context io;
    // One for each address the service listens on.
    struct Listener {
        explicit Listener(net::io_context& io) : acceptor(net::make_strand(io)) {}
        tcp::acceptor acceptor;
        net::steady_timer retry{acceptor.get_executor()};
    };
    std::vector<std::unique_ptr<Listener>> listeners;
    std::optional<net::executor_work_guard<net::io_context::executor_type>> running;

    std::mutex mutex;
    std::map<std::string, long long> perClient;
    std::map<Session*, std::weak_ptr<Session>> sessions;
    bool stopping = false;
    std::atomic<long long> open{0}, refused{0};
    std::atomic<long long> lingering{0};          // refused connections being answered
    std::atomic<long long> bodyBytes{0};          // of request bodies being read or held
    const std::string overClientLimit, overLimit; // the refusals' answers

    Impl(Handler& h, const Limits& l)
        : handler(h), limits(l),
          overClientLimit(refusalAnswer("this address has " +
                                        std::to_string(l.maxConnectionsPerClient) +
                                        " connections open, the most it may; try again in a "
                                        "moment")),
          overLimit(refusalAnswer("the service has " + std::to_string(l.maxConnections) +
                                  " connections open, the most it takes; try again in a moment")) {}

    long long maxBody() const { return limits.maxBodyMb << 20; }
    int acceptorPort() const { return listeners.front()->acceptor.local_endpoint().port(); }

    void accept(Listener& listener);
    void admit(tcp::socket socket);
    void refuse(tcp::socket socket, const std::string& answer);
    void stop();
    void closed(Session* session, const std::string& client);
};

// One connection: reads a request, has it handled, writes the answer, and again while the
// client keeps the connection. Everything runs on the socket's strand.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket, std::string client)
        : server_(std::move(server)), socket_(std::move(socket)), timer_(socket_.get_executor()),
          client_(std::move(client)), buffer_(kHeadBytes) {}

    ~Session() {
        releaseBody();
        server_->closed(this, client_);
    }

    void start() {
        error_code ec;
        socket_.non_blocking(true, ec);
        socket_.set_option(tcp::no_delay(true), ec); // headers and image go out as two writes
        nextRequest();
    }

    void startOnStrand() {
        net::post(socket_.get_executor(), [self = shared_from_this()] { self->start(); });
    }
    void stopOnStrand() {
        net::post(socket_.get_executor(), [self = shared_from_this()] { self->stop(); });
    }

    // The service stops: a request whose headers have been read is answered, nothing more.
    void stop() {
        stopping_ = true;
        if (phase_ == Phase::Idle || phase_ == Phase::Head) close();
    }

private:
    enum class Phase { Idle, Head, Body, Handling, Writing, Lingering, Closed };

    void nextRequest() {
        if (stopping_) return close();
        phase_ = Phase::Idle;
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(kHeadBytes));
        parser_->body_limit(static_cast<std::uint64_t>(server_->maxBody()));
        request_ = Request{};
        version_ = 11;
        buffer_.max_size(kHeadBytes);
        if (buffer_.size() == 0) buffer_.shrink_to_fit();
        bodyTaken_ = 0;
        line_ = std::string::npos;
        headUsed_ = 0;
        closeAfter_ = false;
        arm(std::chrono::seconds(server_->limits.timeoutS));
        if (buffer_.size() > 0) { // the client sent its next request already
            began();
            return parse();
        }
        waitToRead();
    }

    // The deadline of the current phase; a timer that fires late for an earlier one is ignored.
    void arm(Clock::duration after) {
        const unsigned generation = ++timerGeneration_;
        timer_.expires_after(after);
        timer_.async_wait([self = shared_from_this(), generation](error_code ec) {
            if (!ec && generation == self->timerGeneration_) self->expired();
        });
    }

    void expired() {
        switch (phase_) {
        case Phase::Idle:
        case Phase::Writing:
        case Phase::Lingering:
            return close();
        case Phase::Head:
        case Phase::Body:
            return refuse(408, "the request was not read whole within " +
                                   std::to_string(server_->limits.timeoutS) + " seconds");
        case Phase::Handling:
        case Phase::Closed:
            return;
        }
    }

    void began() {
        phase_ = Phase::Head;
        request_.arrived = Clock::now();
        arm(std::chrono::seconds(server_->limits.timeoutS)); // the whole request, from here
    }

    // Waits until the socket has something, then takes what is there: a connection that sends
    // nothing holds no buffer.
    void waitToRead() {
        if (waiting_) return;
        waiting_ = true;
        socket_.async_wait(tcp::socket::wait_read,
                           [self = shared_from_this()](error_code ec) { self->readable(ec); });
    }

    void readable(error_code ec) {
        waiting_ = false;
        if (phase_ == Phase::Closed) return;
        if (ec) return close();
        if (phase_ == Phase::Handling) return watchWhileHandling();
        // Answering a refusal: the rest of the request waits in the socket.
        if (phase_ == Phase::Writing) return;
        std::size_t want = std::clamp<std::size_t>(socket_.available(ec), 1024, kReadBytes);
        if (phase_ == Phase::Lingering) {
            static thread_local char sink[kReadBytes];
            const std::size_t n = socket_.read_some(net::buffer(sink), ec);
            if (ec == net::error::would_block || (!ec && n > 0)) return waitToRead();
            return close();
        }
        want =
            std::min(want, buffer_.max_size() > buffer_.size() ? buffer_.max_size() - buffer_.size()
                                                               : std::size_t{0});
        if (want == 0) return parse(); // full: the parser says what is too large
        const std::size_t n = socket_.read_some(buffer_.prepare(want), ec);
        if (ec == net::error::would_block) return waitToRead();
        if (ec) {
            // The client has gone or closed its side; a request cut short cannot be answered
            // (a body ended by closing is no body in HTTP/1.1).
            return close();
        }
        buffer_.commit(n);
        if (phase_ == Phase::Idle) began();
        parse();
    }

    void parse() {
        error_code ec;
        const bool headBefore = parser_->is_header_done();
        // The parser takes the request line, and each whole field line, before the head is
        // whole: the line is measured while it is still at the buffer's start, and the head's
        // bytes are counted over every read.
        if (!headBefore && headUsed_ == 0) line_ = lineLength();
        const std::size_t used = parser_->put(buffer_.data(), ec);
        if (!headBefore) headUsed_ += used;
        if (!headBefore && parser_->is_header_done()) {
            buffer_.consume(used);
            if (!ec && !headRead(line_, headUsed_)) return;
        } else {
            buffer_.consume(used);
        }
        if (ec == http::error::need_more) {
            if (!parser_->is_header_done() && headCannotFit()) return headTooLarge();
            if (buffer_.size() >= buffer_.max_size()) {
                // A head, chunk line or trailer that does not fit: nothing more can be parsed.
                if (!parser_->is_header_done()) return headTooLarge();
                return refuse(400, "the request could not be read (cut short or malformed)");
            }
            return waitToRead();
        }
        if (ec == http::error::header_limit) return headTooLarge();
        if (ec == http::error::body_limit) return tooLarge();
        if (ec) {
            return refuse(400, "the request could not be read (cut short or malformed)");
        }
        if (parser_->is_header_done() && !takeBody()) return;
        if (parser_->is_done()) return complete();
        if (buffer_.size() > 0 && used > 0) return parse();
        waitToRead();
    }

    // The length of the request line in the buffer, without its line end; npos when the buffer
    // holds no line end.
    std::size_t lineLength() const {
        const auto data = static_cast<const char*>(buffer_.data().data());
        const auto end = static_cast<const char*>(std::memchr(data, '\n', buffer_.size()));
        if (!end) return std::string::npos;
        std::size_t n = static_cast<std::size_t>(end - data);
        return n > 0 && data[n - 1] == '\r' ? n - 1 : n;
    }

    // Whether the part of a head read so far (what the parser took and what waits in the
    // buffer, none of it a body yet) already passes a limit, however it was split into reads.
    bool headCannotFit() const {
        if (line_ == std::string::npos) return buffer_.size() > kMaxRequestLine + 1; // and '\r'
        // Still unfinished, the head will be at least one byte longer than what has come.
        return line_ > kMaxRequestLine || headUsed_ + buffer_.size() >= line_ + 2 + kMaxHeaders + 2;
    }

    void headTooLarge() {
        const std::size_t line = line_;
        if (line == std::string::npos || line > kMaxRequestLine) {
            return refuse(414, "the request line is longer than " +
                                   std::to_string(kMaxRequestLine / 1024) + " KiB");
        }
        refuse(431, "the request's header fields are larger than " +
                        std::to_string(kMaxHeaders / 1024) + " KiB");
    }

    void tooLarge() {
        refuse(413, "the request is larger than the limit of " +
                        std::to_string(server_->limits.maxBodyMb) + " MiB");
    }

    // The head is read: checks what the parser leaves to its user, then asks the handler.
    // Answers false when the request has been answered.
    bool headRead(std::size_t lineEnd, std::size_t headBytes) {
        const auto& head = parser_->get();
        request_.method = std::string(head.method_string());
        request_.target = std::string(head.target());
        version_ = head.version();
        // An absolute-form target ("http://host/render?y=5") names the same path.
        std::string_view target = request_.target;
        if (target.starts_with("http://") || target.starts_with("https://")) {
            const auto slash = target.find('/', target.find("//") + 2);
            target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
        }
        const auto q = target.find('?');
        request_.path = percentDecoded(target.substr(0, q), false);
        if (q != std::string_view::npos) request_.query = std::string(target.substr(q + 1));
        for (const auto& field : head)
            request_.headers.emplace_back(
                lower(std::string_view(field.name_string().data(), field.name_string().size())),
                std::string(field.value()));
        if (lineEnd > kMaxRequestLine) {
            refuse(414, "the request line is longer than " +
                            std::to_string(kMaxRequestLine / 1024) + " KiB");
            return false;
        }
        if (headBytes - lineEnd > kMaxHeaders + 4) {
            refuse(431, "the request's header fields are larger than " +
                            std::to_string(kMaxHeaders / 1024) + " KiB");
            return false;
        }
        // A body has one framing: a length and chunks together, or a coding other than chunked
        // last, leave its end in doubt, and the next request's start with it.
        const bool hasLength = request_.hasHeader("content-length");
        const bool hasCoding = request_.hasHeader("transfer-encoding");
        if ((hasLength && hasCoding) || (hasCoding && !parser_->chunked())) {
            refuse(400, "the request could not be read (cut short or malformed)");
            return false;
        }
        // A coding before chunked (gzip, deflate) would inflate beyond the body's limit.
        if (hasCoding && !boost::beast::iequals(request_.header("transfer-encoding"), "chunked")) {
            refuse(415, "compressed request bodies are not taken; send the pictures as they are");
            return false;
        }
        if (head.version() >= 11 && !request_.hasHeader("host")) {
            refuse(400, "the request has no Host header");
            return false;
        }
        const std::string expect = request_.header("expect");
        if (!expect.empty() && !boost::beast::iequals(expect, "100-continue")) {
            refuse(417, "the only expectation taken is 100-continue");
            return false;
        }
        const auto length = parser_->content_length();
        if (length && *length > static_cast<std::uint64_t>(server_->maxBody())) {
            tooLarge();
            return false;
        }
        if (std::optional<Response> answer = server_->handler.screen(request_)) {
            closeAfter_ = hasBody() || !parser_->keep_alive();
            write(std::move(*answer));
            return false;
        }
        phase_ = Phase::Body;
        buffer_.max_size(kReadBytes);
        if (hasBody() && boost::beast::iequals(request_.header("expect"), "100-continue")) {
            // The client waits for this before it sends the body.
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            error_code ec;
            net::write(socket_, net::buffer(kContinue), ec); // a few bytes into an empty buffer
        }
        return true;
    }

    bool hasBody() const {
        const auto length = parser_->content_length();
        return parser_->chunked() || (length && *length > 0);
    }

    // Counts the memory the body holds against what all bodies may take together. Answers false
    // when the request has been answered.
    bool takeBody() {
        const auto size = static_cast<long long>(ArrivedBody::held(parser_->get().body()));
        if (size == bodyTaken_) return true;
        const long long more = size - bodyTaken_;
        bodyTaken_ = size;
        const long long total = server_->bodyBytes.fetch_add(more) + more;
        if (total > kBodiesAtOnce * server_->maxBody()) {
            refuse(503, "the service is busy; try again in a moment", {{"Retry-After", "1"}});
            return false;
        }
        return true;
    }

    void releaseBody() {
        server_->bodyBytes.fetch_sub(bodyTaken_);
        bodyTaken_ = 0;
    }

    void complete() {
        phase_ = Phase::Handling;
        timerGeneration_++; // no deadline while the answer is made
        closeAfter_ = !parser_->keep_alive();
        auto abandoned = std::make_shared<std::atomic<bool>>(false);
        abandoned_ = abandoned;
        Request request = request_;
        request.body = parser_->release().body();
        request.abandoned = abandoned;
        auto self = shared_from_this();
        server_->handler.handle(std::move(request), [self](Response r) {
            net::post(self->socket_.get_executor(),
                      [self, r = std::move(r)]() mutable { self->write(std::move(r)); });
        });
        waitToRead(); // to see the client leave while its answer is made
    }

    // While an answer is made: a client whose connection is gone is not waited for. What a
    // client sends meanwhile (its next request) stays in the socket for later.
    void watchWhileHandling() {
        char byte;
        const ssize_t n = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) return sendingSideClosed();
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return gone();
        if (n < 0) waitToRead();
    }

    void gone() {
        if (abandoned_) abandoned_->store(true);
    }

    // The client has shut its sending side: it may have closed its socket, or only that side
    // (as "nc -N" does) and still read. Only bytes sent to it tell the two apart, as a closed
    // socket answers them with a reset; an HTTP/1.1 client takes an interim answer before its
    // answer (an HTTP/1.0 client may not be sent one, and is answered as it stays).
    void sendingSideClosed() {
        if (version_ < 11) return;
        static const std::string kProcessing = "HTTP/1.1 102 Processing\r\n\r\n";
        const ssize_t n = ::send(socket_.native_handle(), kProcessing.data(), kProcessing.size(),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            // A full socket: the client has not read what came before; its answer follows that.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            return gone();
        }
        interimLeft_ = kProcessing.substr(static_cast<std::size_t>(n));
        socket_.async_wait(tcp::socket::wait_error,
                           [self = shared_from_this()](error_code ec) { self->probed(ec); });
    }

    void probed(error_code ec) {
        if (ec || phase_ != Phase::Handling) return;
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(socket_.native_handle(), SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) gone();
    }

    // Answers the request now, leaving what is unread of it unread, and closes.
    void refuse(int status, const std::string& message, HeaderList headers = {}) {
        Response r = server_->handler.error(status, message);
        for (auto& h : headers)
            r.headers.push_back(std::move(h));
        closeAfter_ = true;
        write(std::move(r));
    }

    void write(Response r) {
        if (phase_ == Phase::Closed) return;
        phase_ = Phase::Writing;
        const bool head = request_.method == "HEAD";
        auto res = std::make_shared<http::response<http::string_body>>();
        // An HTTP/1.0 client is answered in its version, so that keeping the connection is said
        // as it expects ("Connection: keep-alive").
        res->version(version_ == 10 ? 10 : 11);
        res->result(static_cast<unsigned>(r.status));
        if (!r.contentType.empty()) res->set(http::field::content_type, r.contentType);
        res->set("X-Content-Type-Options", "nosniff");
        for (const auto& [name, value] : r.headers)
            res->insert(name, value); // a header may come more than once (warnings)
        if (stopping_) closeAfter_ = true;
        res->keep_alive(!closeAfter_);
        status_ = r.status;
        bytes_ = r.body.size();
        res->content_length(r.body.size());
        if (!head) res->body() = std::move(r.body);
        res->content_length(bytes_);
        arm(std::chrono::seconds(server_->limits.timeoutS));
        const auto send = [self = shared_from_this(), res] {
            http::async_write(self->socket_, *res,
                              [self, res](error_code ec, std::size_t) { self->written(ec); });
        };
        if (interimLeft_.empty()) return send();
        // The part of an interim answer that the socket did not take goes first.
        auto left = std::make_shared<std::string>(std::move(interimLeft_));
        interimLeft_.clear();
        net::async_write(socket_, net::buffer(*left),
                         [self = shared_from_this(), left, send](error_code ec, std::size_t) {
                             if (ec) return self->written(ec);
                             send();
                         });
    }

    void written(error_code ec) {
        const bool gone = ec || (abandoned_ && abandoned_->load());
        abandoned_.reset();
        server_->handler.answered(request_, gone ? 499 : status_, gone ? 0 : bytes_);
        if (gone) closeAfter_ = true;
        releaseBody();
        if (ec || gone) return close();
        if (!closeAfter_) return nextRequest();
        // The client may still be sending what was not read: its side stays open for a while,
        // and what comes is dropped, so that closing does not reset the answer away.
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        phase_ = Phase::Lingering;
        buffer_.clear();
        arm(std::min<Clock::duration>(kLinger, std::chrono::seconds(server_->limits.timeoutS)));
        waitToRead();
    }

    void close() {
        if (phase_ == Phase::Closed) return;
        phase_ = Phase::Closed;
        ++timerGeneration_;
        error_code ec;
        timer_.cancel();
        socket_.close(ec);
    }

    std::shared_ptr<HttpServer::Impl> server_;
    tcp::socket socket_;
    net::steady_timer timer_;
    unsigned timerGeneration_ = 0;
    std::string client_;
    boost::beast::flat_buffer buffer_;
    std::optional<http::request_parser<ArrivedBody>> parser_;
    Request request_;
    std::shared_ptr<std::atomic<bool>> abandoned_; // of the request being answered
    std::string interimLeft_; // of an interim answer, what the socket did not take
    Phase phase_ = Phase::Idle;
    long long bodyTaken_ = 0;
    std::size_t line_ = std::string::npos; // the request line's length, once it has come whole
    std::size_t headUsed_ = 0;             // the head's bytes the parser has taken
    bool closeAfter_ = false;
    bool stopping_ = false;
    bool waiting_ = false;  // for the socket to become readable
    unsigned version_ = 11; // of the request being answered
    int status_ = 0;
    std::size_t bytes_ = 0;
};

// A connection over a limit: answered 503 at once, its side then shut, and what the client
// sends dropped until it closes or for a moment, so that closing does not reset the answer away.
class Refusal : public std::enable_shared_from_this<Refusal> {
public:
    Refusal(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket)
        : server_(std::move(server)), socket_(std::move(socket)), timer_(socket_.get_executor()) {}
    ~Refusal() { --server_->lingering; }

    void start() {
        timer_.expires_after(kRefusalLinger);
        timer_.async_wait([self = shared_from_this()](error_code ec) {
            if (!ec) self->close();
        });
        waitToRead();
    }

private:
    void waitToRead() {
        socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
            if (ec || !self->drop()) return self->close();
            self->waitToRead();
        });
    }

    // Drops what the client has sent; false once it has closed or gone.
    bool drop() {
        static thread_local char sink[kReadBytes];
        error_code ec;
        const std::size_t n = socket_.read_some(net::buffer(sink), ec);
        return ec == net::error::would_block || (!ec && n > 0);
    }

    void close() {
        error_code ec;
        timer_.cancel();
        socket_.close(ec);
    }

    std::shared_ptr<HttpServer::Impl> server_;
    tcp::socket socket_;
    net::steady_timer timer_;
};

void HttpServer::Impl::refuse(tcp::socket socket, const std::string& answer) {
    ++refused;
    error_code ec;
    socket.non_blocking(true, ec);
    ::send(socket.native_handle(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    socket.shutdown(tcp::socket::shutdown_send, ec);
    if (++lingering <= kRefusalsLingering) {
        auto refusal = std::make_shared<Refusal>(shared_from_this(), std::move(socket));
        net::post(net::make_strand(io), [refusal] { refusal->start(); });
        return;
    }
    --lingering;
    // Too many at once: the request that has come already is dropped, then the socket closed.
    static thread_local char sink[kReadBytes];
    socket.read_some(net::buffer(sink), ec);
    socket.close(ec);
}

void HttpServer::Impl::accept(Listener& l) {
    l.acceptor.async_accept(net::make_strand(io),
                            [self = shared_from_this(), &l](error_code ec, tcp::socket socket) {
                                if (ec == net::error::operation_aborted || !l.acceptor.is_open())
                                    return;
                                if (ec) {
                                    // Out of descriptors or memory for a moment: the backlog
                                    // waits, the loop does not spin.
                                    l.retry.expires_after(std::chrono::milliseconds(100));
                                    l.retry.async_wait([self, &l](error_code e) {
                                        if (!e) self->accept(l);
                                    });
                                    return;
                                }
                                self->admit(std::move(socket));
                                self->accept(l);
                            });
}

void HttpServer::Impl::admit(tcp::socket socket) {
    error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    if (ec) return;
    std::string client = peer.address().to_string();
    std::shared_ptr<Session> session;
    const std::string* refusal = nullptr;
    {
        const std::lock_guard lock(mutex);
        long long& mine = perClient[client];
        if (stopping) {
            if (mine == 0) perClient.erase(client);
            ++refused;
            socket.close(ec);
            return;
        }
        if (mine >= limits.maxConnectionsPerClient) {
            refusal = &overClientLimit;
        } else if (open >= limits.maxConnections) {
            refusal = &overLimit;
        } else {
            ++mine;
            ++open;
            session = std::make_shared<Session>(shared_from_this(), std::move(socket), client);
            sessions[session.get()] = session;
        }
        if (mine == 0) perClient.erase(client);
    }
    if (refusal) return refuse(std::move(socket), *refusal);
    session->startOnStrand();
}

void HttpServer::Impl::closed(Session* session, const std::string& client) {
    {
        const std::lock_guard lock(mutex);
        sessions.erase(session);
        if (--perClient[client] == 0) perClient.erase(client);
        if (--open == 0 && stopping) running.reset();
    }
}

void HttpServer::Impl::stop() {
    std::vector<std::shared_ptr<Session>> live;
    {
        const std::lock_guard lock(mutex);
        if (stopping) return;
        stopping = true;
        for (auto& [ptr, weak] : sessions) {
            if (auto s = weak.lock()) live.push_back(std::move(s));
        }
        if (open == 0) running.reset();
    }
    for (auto& l : listeners) {
        net::post(l->acceptor.get_executor(), [self = shared_from_this(), &listener = *l] {
            error_code ec;
            listener.acceptor.close(ec);
            listener.retry.cancel();
        });
    }
    for (auto& s : live) {
        s->stopOnStrand();
    }
}

HttpServer::HttpServer(Handler& handler, const Limits& limits)
    : d(std::make_shared<Impl>(handler, limits)) {}

HttpServer::~HttpServer() = default;

std::vector<std::string> HttpServer::addressesOf(const std::string& host) {
    error_code ec;
    const auto address = net::ip::make_address(host, ec);
    if (!ec) return {address.to_string()};
    net::io_context io;
    tcp::resolver resolver(io);
    // Not only the families configured beyond loopback: "localhost" on a machine with no network
    // is what a user types most.
    const auto found = resolver.resolve(host, "0", tcp::resolver::numeric_service, ec);
    if (ec) throw std::runtime_error(ec.message());
    std::vector<std::string> out;
    for (const auto& entry : found) {
        const std::string a = entry.endpoint().address().to_string();
        if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    }
    if (out.empty()) throw std::runtime_error("it has no address");
    return out;
}

int HttpServer::listen(const std::string& host, const std::vector<std::string>& addresses,
                       int port) {
    const bool several = addresses.size() > 1;
    error_code lastError;
    for (const std::string& text : addresses) {
        // Every address on one port: the first one's when a free one was asked for.
        const int at = d->listeners.empty() ? port : d->acceptorPort();
        const auto fail = [&](const error_code& ec) {
            return std::runtime_error("cannot listen on " + host + ':' + std::to_string(at) +
                                      (several || text != host ? " (" + text + ")" : "") + ": " +
                                      ec.message());
        };
        error_code ec;
        const tcp::endpoint endpoint(net::ip::make_address(text, ec),
                                     static_cast<unsigned short>(at));
        if (ec) throw fail(ec);
        auto l = std::make_unique<Impl::Listener>(d->io);
        l->acceptor.open(endpoint.protocol(), ec);
        // IPv6 beside IPv4 of the same name: each takes its own family only.
        if (!ec && several && endpoint.address().is_v6())
            l->acceptor.set_option(net::ip::v6_only(true), ec);
        // Without SO_REUSEPORT: a second service on the same port must fail, not share it.
        if (!ec) l->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) l->acceptor.bind(endpoint, ec);
        if (!ec) l->acceptor.listen(net::socket_base::max_listen_connections, ec);
        if (!ec) {
            d->listeners.push_back(std::move(l));
            continue;
        }
        // A name may give an address of a family this machine does not have (::1 without
        // IPv6); the others serve.
        const bool missing = ec == net::error::address_family_not_supported ||
                             ec == boost::system::errc::address_not_available;
        if (!several || !missing) {
            d->listeners.clear();
            throw fail(ec);
        }
        lastError = ec;
    }
    if (d->listeners.empty()) {
        throw std::runtime_error("cannot listen on " + host + ':' + std::to_string(port) + ": " +
                                 lastError.message());
    }
    return d->acceptorPort();
}

void HttpServer::run(int threads, const std::function<bool()>& stopAsked) {
    net::signal_set signals(d->io);
    for (const int sig : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        ::sigaction(sig, nullptr, &old);
        if (old.sa_handler != SIG_IGN) signals.add(sig);
    }
    signals.async_wait([this](error_code ec, int) {
        if (!ec) d->stop();
    });
    // A signal taken before the lines above were in place.
    if (stopAsked()) net::post(d->io, [this] { d->stop(); });
    d->running.emplace(d->io.get_executor());
    for (auto& l : d->listeners)
        d->accept(*l);
    std::vector<std::thread> others;
    for (int i = 1; i < threads; ++i)
        others.emplace_back([this] { d->io.run(); });
    d->io.run();
    for (std::thread& t : others)
        t.join();
}

long long HttpServer::connectionsOpen() const {
    return d->open;
}

long long HttpServer::connectionsRefused() const {
    return d->refused;
}

} // namespace serve
