#pragma once

#include "Options.h"

namespace cli {

// Runs the render service on o.serve until SIGINT or SIGTERM; answers what it has read, then
// returns 0. Throws when it cannot listen or no renderer starts.
int runServe(const Options& o);

} // namespace cli
