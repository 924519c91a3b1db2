#pragma once

#include "Object3D.h"
#include "Product.h"

#include <cstdint>

namespace scene {

enum Corner : std::uint8_t {
    TopLeft = 1,
    TopRight = 2,
    BottomLeft = 4,
    BottomRight = 8,
};
using CornerSet = std::uint8_t;

enum Side : std::uint8_t {
    Front = 1,
    Back = 2,
    Shaft = 4,
};
using SideSet = std::uint8_t;

// The product box: an extruded rectangle with optionally rounded corners.
class Box : public Object3D {
public:
    using Object3D::Object3D;

    float Width = 1, Height = 1, Depth = 1;
    float XRadius = 0, YRadius = 0;
    CornerSet Corners = TopLeft | TopRight | BottomLeft | BottomRight;
    float Flatness = 1;
    SideSet Sides = Front | Back | Shaft;
    float Opacity = 1;
    Product product; // its shape and how its faces are dressed
    // Scene units a millimetre where the product's real size is known (a scene's product, a
    // shape sold in one size); 0: in proportion only, its details then a share of its size.
    float millimetre = 0;
};

} // namespace scene
