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

// The outward unit normal of each edge of a closed outline (edge i runs from point i to the
// next), for the walls extruded from it; a point between two edges that turn only slightly is
// part of one curve and shades smooth.
struct EdgeNormals {
    explicit EdgeNormals(const std::vector<Vec2>& outline);
    // The normal at the end of `edge` it shares with `neighbour`: the two edges' mean where
    // they meet at a slight turn, else the edge's own, so that a corner stays sharp.
    Vec2 at(size_t edge, size_t neighbour) const;
    std::vector<Vec2> edge;
};

} // namespace scene
