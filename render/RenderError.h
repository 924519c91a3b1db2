#pragma once

#include <stdexcept>

namespace render {

// A failure of the graphics stack; the message is meant for the user.
class RenderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace render
