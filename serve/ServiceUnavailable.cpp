#include "Service.h"

// Where the service is not built: the command line says so, as it says of any setting it cannot
// honour, rather than failing in some other way.
namespace serve {

int run(const ServiceSettings&) {
    throw SettingsError("--serve is not available in this build: the render service runs on "
                        "Linux (or in the container image); use --batch for many shots here");
}

} // namespace serve
