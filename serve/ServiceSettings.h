#pragma once

// What a render service runs with, as a front end (the command line) hands it down: the service
// knows the engine and its own limits, never the front end that parsed them.

#include "Limits.h"
#include "Shot.h"

#include <stdexcept>
#include <string>

namespace serve {

// Where a service listens: an IP address or a host name, and a port (0: a free one).
struct ListenAddress {
    std::string host = "127.0.0.1";
    int port = 8080;
};

struct ServiceSettings {
    ListenAddress listen;
    Limits limits;            // maxEdge included: a service makes at most 8192 pixels a side
    int jobs = 0;             // worker threads; 0: as many as the machine has cores
    long long cacheMb = 1024; // the picture cache's bound
    // Every request's shot before its own fields: the look, size, format and quality given to
    // the service (output unused).
    engine::Shot defaults;
};

// Settings with which the service cannot run (defaults that make no image, a host that gives no
// address); what() says why in one line. A front end reports it as a wrong command line.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace serve
