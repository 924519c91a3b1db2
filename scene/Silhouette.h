#pragma once

#include "Math.h"

#include <vector>

namespace scene {

struct Scene;

// The box's outline in a view of the given size (pixels, x right, y down): the convex hull of
// its projected mesh (for a book, the hull of its parts). Empty when part of the box lies behind
// the camera, where no outline in the view plane describes it.
std::vector<Vec2> outlineInView(const Scene& scene, float viewWidth, float viewHeight);

// The product's outline in the view as the convex hulls of its solids (BoxMesh::solids), whose
// union it is: a box's is its one hull, a book's is not convex. Empty as outlineInView.
std::vector<std::vector<Vec2>> outlinesInView(const Scene& scene, float viewWidth,
                                              float viewHeight);

// A pixel the outline crosses, with the exact area of it inside the outline (0..1).
struct EdgePixel {
    int x = 0, y = 0;
    float coverage = 0;
};

// Every pixel of a width x height view that the outline's edges touch, row by row, each once.
std::vector<EdgePixel> edgeCoverage(const std::vector<Vec2>& outline, int width, int height);

// As edgeCoverage, for the union of convex outlines: every pixel their union's edge may cross,
// with the exact area of it inside the union. Pixels that lie wholly inside it are left out.
std::vector<EdgePixel> edgeCoverage(const std::vector<std::vector<Vec2>>& outlines, int width,
                                    int height);

} // namespace scene
