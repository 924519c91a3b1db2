#include "Extrusion.h"

#include "Outline.h"

#include <algorithm>
#include <cmath>

namespace scene {

BookMeasures bookMeasures(const Box& box) {
    const float w = std::abs(box.Width), h = std::abs(box.Height), d = std::abs(box.Depth);
    // A paperback's cover is card about 0.28 mm thick on a book 9 in (228.6 mm) high, in
    // proportion to its larger side as it stands alone or beside others; less on a book too thin
    // or too narrow for it.
    BookMeasures m;
    m.board = std::min({std::max(w, h) * (0.28f / 228.6f), 0.08f * d, 0.2f * w});
    const float block = d - 2 * m.board;
    if (box.product.leaves > 0 && block > 0) m.pageLine = block / box.product.leaves;
    return m;
}

namespace shapes {

// A paperback: the spine's strip of the outline the full depth, the covers beside it, and the
// page block between them, flush with the covers' other edges as a paperback is trimmed.
BoxMesh buildPaperback(const Box& box) {
    if (tooSmall(box)) return {};
    const std::vector<Vec2> poly = flattenedOutline(box);
    const float perimeter = alongOutline(poly).back();
    // Without depth there are no pages between the covers.
    if (!(box.Depth > 0 && perimeter > 0)) return buildBox(box);

    const BookMeasures m = bookMeasures(box);
    const float W = box.Width;
    const float front = -box.Depth / 2, back = box.Depth / 2;
    const bool left = box.product.spine == SpineSide::Left;
    const float cut = left ? m.board : W - m.board;
    const std::vector<Vec2> spine = clipX(poly, cut, !left), covers = clipX(poly, cut, left);
    const bool ownBack = box.product.ownBack;
    // A paperback's back is printed or plain, never the front seen through the book.
    const Skin backSkin = ownBack ? Skin::Back : Skin::Wall;
    Parts parts;
    Extrusion b(box, parts, m.pageLine);
    // The covers' edges against the spine lie inside it.
    const auto coverEdge = [&b](Vec2 n, Vec2, Vec2) {
        return WallDress{Skin::Wall, b.towardSpine(n) ? Lay::Hidden : Lay::Plain};
    };

    b.face(Skin::Front, spine, front, false);
    b.face(backSkin, spine, back, ownBack);
    b.walls(spine, {}, 0, front, back, [&b](Vec2 n, Vec2, Vec2) {
        if (b.towardSpine(n)) return WallDress{Skin::Spine, Lay::Upright};
        // Its side towards the pages lies against them.
        return WallDress{Skin::Wall, std::abs(n.x) > 0.999f ? Lay::Hidden : Lay::Plain};
    });
    // A corner rounded on the spine's side curves on past the spine's strip, over the covers'
    // edges there and the page block between them: the spine wraps round it the full depth.
    b.walls(
        covers, {}, 0, front, back,
        [&b, cut](Vec2 n, Vec2 p, Vec2 q) {
            const bool curve = b.towardSpine(n) && !(p.x == cut && q.x == cut);
            return curve ? WallDress{Skin::Spine, Lay::Upright}
                         : WallDress{Skin::Wall, Lay::Hidden};
        },
        true);
    b.closeSolid();

    b.face(Skin::Front, covers, front, false);
    b.walls(covers, {}, 0, front, front + m.board, coverEdge);
    b.closeSolid();

    b.face(backSkin, covers, back, ownBack);
    b.walls(covers, {}, 0, back - m.board, back, coverEdge);
    b.closeSolid();

    // The block fills the covers' outline: what of it faces the spine is hidden in it, round a
    // rounded corner there too.
    b.walls(covers, {}, 0, front + m.board, back - m.board, [&b](Vec2 n, Vec2, Vec2) {
        return b.towardSpine(n) ? WallDress{Skin::Wall, Lay::Hidden}
                                : WallDress{Skin::Pages, Lay::Lines};
    });
    b.closeSolid();

    BoxMesh mesh = parts.take();
    mesh.perimeter = perimeter;
    return mesh;
}

} // namespace shapes
} // namespace scene
