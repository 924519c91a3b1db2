#include "Extrusion.h"

#include "Outline.h"

namespace scene::shapes {

// The box: the outline's front and back, and its walls the full depth, the spine picture once
// around them or whole on the spine wall alone.
BoxMesh buildBox(const Box& box) {
    if (tooSmall(box)) return {};
    const std::vector<Vec2> poly = flattenedOutline(box);
    const std::vector<float> along = alongOutline(poly);
    const float perimeter = along.back();
    const float front = -box.Depth / 2, back = box.Depth / 2;
    const bool ownBack = box.product.ownBack;
    Parts parts;
    Extrusion b(box, parts);
    if (box.Sides & Front) b.face(Skin::Front, poly, front, false);
    if (box.Sides & Back) b.face(ownBack ? Skin::Back : Skin::Front, poly, back, ownBack);
    if ((box.Sides & Shaft) && perimeter > 0) {
        if (box.product.spineFit == SpineFit::Around) {
            b.walls(poly, along, perimeter, front, back, [](Vec2, Vec2, Vec2) {
                return WallDress{Skin::Spine, Lay::Around};
            });
        } else {
            b.walls(poly, along, perimeter, front, back, [&b](Vec2 n, Vec2, Vec2) {
                return b.towardSpine(n) ? WallDress{Skin::Spine, Lay::Upright}
                                        : WallDress{Skin::Wall, Lay::Plain};
            });
        }
    }
    b.closeSolid();
    BoxMesh mesh = parts.take();
    mesh.perimeter = perimeter;
    return mesh;
}

} // namespace scene::shapes
