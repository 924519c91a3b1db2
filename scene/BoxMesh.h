#pragma once

#include "Box.h"

#include <vector>

namespace scene {

struct Vertex {
    float x, y, z; // box-local position
    float u, v;    // texture coordinate, (0, 0) = the picture's top-left pixel
};

// Triangle lists of the box, one per material.
struct BoxMesh {
    std::vector<Vertex> faces; // front and back, drawn with the main picture
    std::vector<Vertex> walls; // side walls, drawn with the side picture
    float perimeter = 0;
};

BoxMesh buildBoxMesh(const Box& box);

} // namespace scene
