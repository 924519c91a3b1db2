#pragma once

#include "ServiceSettings.h"

namespace serve {

// Runs the render service until SIGINT or SIGTERM; answers every request whose headers it has
// read, then returns 0. Throws SettingsError for settings with which it could not render or
// listen, std::runtime_error when it cannot listen or no renderer starts.
int run(const ServiceSettings& settings);

} // namespace serve
