/*
 * Tells an environment file's format from its first bytes and hands the bytes on to the reader for
 * that format. The size query and the full decode make the same choice in the same order, so both
 * send a given file to the same format's reader. Bytes that match neither signature end in an
 * exception carrying the caller's name for them.
 */
#include "EnvironmentFile.h"

#include "EnvironmentReaders.h"

#include <cstring>

namespace render {
namespace {

bool startsWith(const std::uint8_t* data, std::size_t size, const char* magic, std::size_t n) {
    // The length is tested first, so that a file shorter than the signature, even an empty one, is
    // never read past its end.
    return size >= n && std::memcmp(data, magic, n) == 0;
}

bool isRadiance(const std::uint8_t* data, std::size_t size) {
    return startsWith(data, size, "#?RADIANCE", 10) || startsWith(data, size, "#?RGBE", 6);
}

bool isExr(const std::uint8_t* data, std::size_t size) {
    return startsWith(data, size, "\x76\x2f\x31\x01", 4);
}

[[noreturn]] void notOne(const std::string& name) {
    throw EnvironmentFileError(name +
                               " is neither a Radiance HDR (.hdr) nor an OpenEXR (.exr) file");
}

} // namespace

bool isEnvironmentFile(const std::uint8_t* data, std::size_t size) {
    return isRadiance(data, size) || isExr(data, size);
}

void claimedEnvironmentSize(const std::uint8_t* data, std::size_t size, const std::string& name,
                            int& width, int& height) {
    if (isRadiance(data, size)) return radianceSize(data, size, name, width, height);
    if (isExr(data, size)) return exrSize(data, size, name, width, height);
    notOne(name);
}

EnvironmentRead readEnvironment(const std::uint8_t* data, std::size_t size,
                                const std::string& name) {
    if (isRadiance(data, size)) return readRadiance(data, size, name);
    if (isExr(data, size)) return readExr(data, size, name);
    notOne(name);
}

} // namespace render
