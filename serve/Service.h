#pragma once

#include "Options.h"

namespace serve {

// Runs the render service on o.serve until SIGINT or SIGTERM; answers every request whose
// headers it has read, then returns 0. Throws cli::UsageError for settings with which it could
// not render, std::runtime_error when it cannot listen or no renderer starts.
int run(const cli::Options& o);

} // namespace serve
