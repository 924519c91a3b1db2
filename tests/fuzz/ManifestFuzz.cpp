// A manifest line in, a shot, nothing (blank or comment) or a ManifestError out: any other ending
// is a fault in the line parser.
#include "Manifest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    cli::Options defaults;
    defaults.sidePicture = "spine.png";
    try {
        if (const auto shot = cli::parseManifestLine(line, defaults, "/manifests")) {
            if (shot->output.file.empty() || shot->view.x < 0 || shot->view.x > 360 ||
                shot->radius < 0 || shot->radius > 100 || shot->view.width < 1 ||
                shot->view.height < 1) {
                std::abort();
            }
        }
    } catch (const cli::ManifestError&) {
    }
    return 0;
}
