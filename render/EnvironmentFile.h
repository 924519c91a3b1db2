#pragma once

#include "Environment.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A user's own environment: an equirectangular HDR picture (Radiance RGBE or OpenEXR, told
// apart by their first bytes), row 0 straight up and its middle column looking back at the
// camera, as the built-in studios are laid out.
namespace render {

// A file that cannot light a shot; the message names it and says why.
class EnvironmentFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Larger files are refused from their header, before any pixel is decoded: a Radiance file is
// decoded whole at 12 bytes a pixel, which at this size keeps a shot within its memory bound.
constexpr long long kMostEnvironmentPixels = 16LL << 20;

// Every environment is fitted to this size, so that its memory and its prefilter's cost are
// the same whatever the file's size.
constexpr int kEnvironmentWidth = 512, kEnvironmentHeight = 256;

struct EnvironmentRead {
    RadianceMap map; // kEnvironmentWidth x kEnvironmentHeight
    std::vector<std::string> warnings;
};

// Whether the bytes begin as a Radiance HDR or an OpenEXR file does.
bool isEnvironmentFile(const std::uint8_t* data, std::size_t size);

// The picture's width and height as its header claims them; throws EnvironmentFileError for
// anything that is neither format or whose header cannot be read. name stands for the bytes
// in messages.
void claimedEnvironmentSize(const std::uint8_t* data, std::size_t size, const std::string& name,
                            int& width, int& height);

// Decodes and fits the picture. Refuses (EnvironmentFileError) other formats, a truncated or
// damaged file, a picture that is not twice as wide as high, and one of more than
// kMostEnvironmentPixels. Values that are not finite or are negative count as 0, values past
// the largest half float as it, each with a warning.
EnvironmentRead readEnvironment(const std::uint8_t* data, std::size_t size,
                                const std::string& name);

// Whether this build reads OpenEXR files.
bool readsOpenExr();

} // namespace render
