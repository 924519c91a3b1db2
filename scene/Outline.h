#pragma once

#include "Box.h"

#include <vector>

namespace scene {

// The box's outline as a closed polygon in its W x H plane rectangle (y down), starting on the
// left edge just below the top-left corner and running clockwise as seen from the front.
// Consecutive duplicate points are dropped; the closing edge back to the first point is implied.
std::vector<Vec2> flattenedOutline(const Box& box);

// L6 of a corner curve with radii (rx, ry): the summed chords through its six samples.
float cornerChordLength(float rx, float ry);

// Number of points a corner curve with radii (rx, ry) becomes at the given flatness;
// 1 or less means a single straight chord.
int cornerSampleCount(float rx, float ry, float flatness);

} // namespace scene
