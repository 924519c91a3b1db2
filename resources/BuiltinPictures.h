#pragma once

#include <cstdint>
#include <span>

namespace resources {

// The PNG files of the built-in pictures, carried inside the executable.
std::span<const std::uint8_t> builtinMainPicture();
std::span<const std::uint8_t> builtinSidePicture();

} // namespace resources
