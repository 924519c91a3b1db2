#include "Shapes.h"

namespace scene::shapes {

// Drawn as the box of its size until its own parts are built.
BoxMesh buildJewelCase(const Box& box) {
    Box plain = box;
    plain.product.shape = Shape::Box;
    return buildBoxMesh(plain);
}

} // namespace scene::shapes
