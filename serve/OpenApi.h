#pragma once

#include "Limits.h"
#include "Shot.h"

#include <string>

namespace serve {

// The service's OpenAPI 3.1 document, as JSON: its paths, the fields of /render from kFields with
// the defaults of this service (the command line's shot settings), and every answer it gives,
// errors with their JSON body. limits are the service's own, as they shape some answers.
std::string openApiDocument(const engine::Shot& defaults, const Limits& limits);

} // namespace serve
