#pragma once

// Every limit of the render service in one place: the settings with their defaults and ranges,
// and the bounds fixed by the protocol handling. The command line parses the settings from this
// table and the README's table of limits is written from it, so the three cannot drift apart.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace serve {

struct Limits {
    long long maxBodyMb = 64;       // a request's body, whatever its framing
    long long maxPictureMpx = 256;  // one uploaded picture, decoded, in 2^20 pixels
    long long maxPicturesMpx = 256; // the uploaded pictures of every request in flight
    long long maxEdge = 8192;       // the answer's pixels a side, trim margins included
    long long queue = 64;           // renders waiting or under way
    long long timeoutS = 30;        // to read a whole request, to write an answer, to stay idle
    long long maxConnections = 1024;
    long long maxConnectionsPerClient = 64; // from one address
};

// Bounds of the protocol handling, not settings: nobody needs more, and they keep what one
// connection can make the service hold small.
constexpr std::size_t kMaxRequestLine = 8 * 1024; // beyond: 414
constexpr std::size_t kMaxHeaders = 16 * 1024;    // the header fields together; beyond: 431
// Request bodies being read at once may together take this many times the body limit; a body
// that would go beyond is answered 503.
constexpr long long kBodiesAtOnce = 4;

struct LimitSetting {
    const char* option; // with its dashes
    long long Limits::*value;
    long long min, max;
    const char* unit;    // as the README's table shows it
    const char* brief;   // for --help
    const char* meaning; // for the README: what beyond the limit means for a client
};

inline constexpr LimitSetting kLimitSettings[] = {
    {"--max-body-mb", &Limits::maxBodyMb, 1, 4096, "MiB", "largest request body",
     "a request's body, sent with a length or chunked (a request with neither has none): `413` "
     "beyond, having read no more than the limit and one buffer"},
    {"--max-picture-mpx", &Limits::maxPictureMpx, 1, 256, "Mpx", "largest uploaded picture",
     "one uploaded picture as its header claims it (1 Mpx: 2^20 pixels): `400` beyond, before "
     "decoding"},
    {"--max-pictures-mpx", &Limits::maxPicturesMpx, 1, 4096, "Mpx",
     "uploaded pictures of the requests in flight",
     "the uploaded pictures of all requests in flight together: `503` with `Retry-After: 1` "
     "beyond; `413` for a request whose pictures alone are more"},
    {"--max-edge", &Limits::maxEdge, 1, 32768, "pixels", "largest answer image, pixels a side",
     "the answer's pixels a side, `trim` margins included: `400` beyond"},
    {"--queue", &Limits::queue, 1, 4096, "renders",
     "renders waiting or under way before 503 answers",
     "renders waiting or under way: `503` beyond"},
    {"--timeout", &Limits::timeoutS, 1, 3600, "seconds",
     "to read a request, write an answer, keep an idle connection",
     "to read a whole request (`408` and closed beyond), to write an answer, and for an idle "
     "connection to stay open"},
    {"--max-connections", &Limits::maxConnections, 1, 65536, "connections", "open connections",
     "open connections in all: a further one is answered `503` with `Retry-After: 1` at once, "
     "its request unread, and closed"},
    {"--max-connections-per-client", &Limits::maxConnectionsPerClient, 1, 65536, "connections",
     "open connections from one address",
     "open connections from one address: a further one is answered `503` with `Retry-After: "
     "1` at once, its request unread, and closed"},
};

// The setting of that option, or none.
const LimitSetting* findLimitSetting(std::string_view option);

// The README's table of limits, in Markdown.
std::string limitsTable();

} // namespace serve
