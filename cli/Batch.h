#pragma once

#include "Options.h"

namespace cli {

// Renders every shot of the manifest that o.batch names; answers the exit status. Throws
// UsageError when the manifest or the report cannot be opened.
int runBatch(const Options& o);

} // namespace cli
