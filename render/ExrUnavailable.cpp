#include "EnvironmentReaders.h"

// A build without OpenEXR: such files are told apart all the same, and refused by name.
namespace render {

bool readsOpenExr() {
    return false;
}

void exrSize(const std::uint8_t*, std::size_t, const std::string& name, int&, int&) {
    throw EnvironmentFileError(name + " is an OpenEXR file, which this build cannot read; save the "
                                      "environment as a Radiance HDR (.hdr) file");
}

EnvironmentRead readExr(const std::uint8_t* data, std::size_t size, const std::string& name) {
    int width = 0, height = 0;
    exrSize(data, size, name, width, height);
    return {};
}

} // namespace render
