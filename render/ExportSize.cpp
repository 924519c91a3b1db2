#include "ExportSize.h"

#include <algorithm>
#include <cmath>

namespace render {

PixelSize exportPixelSize(double w, double h, double scale, int maxSize) {
    double pw = std::max(0.0, w * scale), ph = std::max(0.0, h * scale);
    const double largest = std::max(pw, ph);
    if (largest > maxSize) {
        const double k = maxSize / largest;
        pw *= k;
        ph *= k;
    }
    // nearbyint rounds halves to even in the default rounding mode.
    const auto round = [maxSize](double v) {
        return std::min(maxSize, static_cast<int>(std::nearbyint(v)));
    };
    return {round(pw), round(ph)};
}

} // namespace render
