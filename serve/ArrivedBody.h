#pragma once

// A request body for Beast's parser that holds the bytes that have arrived, never what a head
// announces: a "Content-Length" costs nothing until its bytes come, so connections that announce
// large bodies and send little cannot reserve memory (Beast's string body reserves the announced
// length at once).

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <algorithm>
#include <cstdint>
#include <string>

namespace serve {

struct ArrivedBody {
    using value_type = std::string;

    static std::uint64_t size(const value_type& body) { return body.size(); }

    // The memory a body holds, which is what its budget counts.
    static std::size_t held(const value_type& body) {
        return body.capacity() > value_type().capacity() ? body.capacity() : 0;
    }

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, boost::system::error_code& ec) {
            if (length) announced_ = *length;
            ec = {};
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
            const std::size_t extra = boost::asio::buffer_size(buffers);
            const std::size_t size = body_.size();
            if (extra > body_.max_size() - size) {
                ec = boost::beast::http::error::buffer_overflow;
                return 0;
            }
            // Doubling keeps the copies few; an announced length bounds the last step, so a
            // body that arrives whole holds no more than its own bytes. A fresh string takes
            // exactly what it is asked for (reserve may double it again).
            if (size + extra > body_.capacity()) {
                std::size_t next = std::max(size + extra, 2 * body_.capacity());
                if (announced_ >= size + extra)
                    next = std::min<std::size_t>(next, static_cast<std::size_t>(announced_));
                value_type grown;
                grown.reserve(next);
                grown.append(body_);
                body_.swap(grown);
            }
            for (const auto b : boost::beast::buffers_range_ref(buffers))
                body_.append(static_cast<const char*>(b.data()), b.size());
            ec = {};
            return extra;
        }

        void finish(boost::system::error_code& ec) { ec = {}; }

    private:
        value_type& body_;
        std::uint64_t announced_ = 0; // 0: not announced (chunked)
    };
};

} // namespace serve
