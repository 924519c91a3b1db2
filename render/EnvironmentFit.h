#pragma once

#include "EnvironmentFile.h"

#include <string>
#include <vector>

namespace render {

// Box-filters rows of RGB given top first into kEnvironmentWidth x kEnvironmentHeight, each
// target texel the mean of the file's area it covers (a smaller file's texels are repeated),
// so that the whole picture never has to be held at its own size.
class EnvironmentFit {
public:
    EnvironmentFit(int width, int height);
    // The next row of width texels, channels floats apart (3 or 4; the first three are RGB).
    void addRow(const float* row, int channels);
    EnvironmentRead finish(const std::string& name);

private:
    int width_, height_, y_ = 0;
    std::vector<double> sum_, row_;
    long long bad_ = 0, bright_ = 0;
};

// Checks the claimed size before decoding: EnvironmentFileError naming the file unless it is
// twice as wide as high and within kMostEnvironmentPixels.
void checkEnvironmentSize(int width, int height, const std::string& name);

} // namespace render
