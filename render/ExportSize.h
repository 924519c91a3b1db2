#pragma once

namespace render {

struct PixelSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The pixel size of a view of w x h window units at display scale s: scaled, shrunk by one
// factor to fit inside maxSize x maxSize with the aspect kept, then rounded half to even.
PixelSize exportPixelSize(double w, double h, double scale, int maxSize);

} // namespace render
