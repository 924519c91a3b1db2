#include "Moulding.h"

#include <algorithm>
#include <cmath>

namespace scene::shapes {
namespace {

using namespace moulding;

// A jewel case's measures in millimetres, on a case of its one size (142 x 125 x 10.4).
constexpr float kGap = 0.15f;       // between the clear case and what it holds
constexpr float kRecess = 1;        // the booklet below the lid's face
constexpr float kLid = 2.2f;        // the lid's depth at the ends, over the tray
constexpr float kMargin = 2.5f;     // round the booklet above and below
constexpr float kOpening = 3;       // beside the booklet on the side the lid opens
constexpr float kLeast = 6;         // the least of the hinge's side beside the booklet
constexpr float kCardMargin = 3.5f; // the tray card's above and below

} // namespace

// A CD's jewel case: clear plastic all round; under the lid, a little below its face, the
// booklet's front (the front picture), square when the case is of its one size, in the dark
// tray's face with the hinge beside it; the tray card behind the clear base, the back's own
// picture seen from behind, folded round the tray's end on the side the lid opens; on the hinge's
// side the spine picture, the spine's insert, behind the clear end. Where the lid reaches over
// the tray, and above and below the card, the tray's dark edge shows.
bool cutsFrontToFit(Shape shape) {
    return shape == Shape::JewelCase;
}

BoxMesh buildJewelCase(const Box& box) {
    const float w = std::abs(box.Width), h = std::abs(box.Height), d = std::abs(box.Depth);
    const float mm = millimetreOf(box, 142);
    const bool left = box.product.spine == SpineSide::Left;
    // Across the case from its hinge's side: a.
    const auto X = [&](float a) { return left ? -w / 2 + a : w / 2 - a; };
    const float towardHinge = left ? -1.0f : 1.0f;
    const float top = -h / 2, bottom = h / 2, front = -d / 2, back = d / 2;

    const float gap = std::min({kGap * mm, d / 20, std::min(w, h) / 20});
    const float recess = std::min(kRecess * mm, d / 6);
    const float lid = std::clamp(kLid * mm, recess + gap, d / 3);
    const float margin = std::min(kMargin * mm, h / 8), opening = std::min(kOpening * mm, w / 8);
    const float hinge = std::max(w - opening - (h - 2 * margin), std::min(kLeast * mm, w / 4));
    const float card = std::min(kCardMargin * mm, h / 8);

    // The booklet: its picture across it, as seen from the front.
    const float bx0 = std::min(X(hinge), X(w - opening)), bx1 = std::max(X(hinge), X(w - opening));
    const float by0 = top + margin, by1 = bottom - margin;
    // The tray card: across the back from end to end, seen from behind.
    const float cx0 = -w / 2 + gap, cx1 = w / 2 - gap, cy0 = top + card, cy1 = bottom - card;
    // The spine's insert behind the hinge's end, below the lid.
    const float sz0 = front + lid, sz1 = back - gap;
    const float bookletRatio = (bx1 - bx0) / (by1 - by0);
    const float ratio = box.product.frontRatio > 0 ? box.product.frontRatio : bookletRatio;
    const Mapping map = [&](Skin skin, Vertex& v) {
        switch (skin) {
        case Skin::Front:
            v.u = (v.x - bx0) / (bx1 - bx0), v.v = (v.y - by0) / (by1 - by0);
            // A picture of other proportions than the booklet's shows its middle, as a booklet
            // printed from it would be trimmed.
            if (ratio > bookletRatio) v.u = 0.5f + (v.u - 0.5f) * bookletRatio / ratio;
            if (ratio < bookletRatio) v.v = 0.5f + (v.v - 0.5f) * ratio / bookletRatio;
            break;
        case Skin::Back:
            v.u = (cx1 - v.x) / (cx1 - cx0), v.v = (v.y - cy0) / (cy1 - cy0);
            break;
        case Skin::Spine:
            // Read from outside, the front lies to the right of a left spine.
            v.u = left ? (sz1 - v.z) / (sz1 - sz0) : (v.z - sz0) / (sz1 - sz0);
            v.v = (v.y - cy0) / (cy1 - cy0);
            break;
        case Skin::Clear:
            v.u = kClearSheet;
            break;
        default:
            break;
        }
    };
    Parts parts;
    const auto quad = [&](Skin skin, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, Vec3 n) {
        const auto at = [&](Vec3 p) {
            Vertex v{p.x, p.y, p.z, 0.5f, 0.5f, n.x, n.y, n.z};
            map(skin, v);
            return v;
        };
        parts.quad(skin, at(p0), at(p1), at(p2), at(p3));
    };
    // A rectangle across the case at depth z, from a0 to a1 and y0 to y1.
    const auto across = [&](Skin skin, float a0, float a1, float y0, float y1, float z, float nz) {
        quad(skin, {X(a0), y0, z}, {X(a1), y0, z}, {X(a1), y1, z}, {X(a0), y1, z}, {0, 0, nz});
    };
    // A rectangle at an end (a), from z0 to z1 and y0 to y1, facing out along x.
    const auto end = [&](Skin skin, float a, float z0, float z1, float y0, float y1, float nx) {
        quad(skin, {X(a), y0, z0}, {X(a), y0, z1}, {X(a), y1, z1}, {X(a), y1, z0}, {nx, 0, 0});
    };
    // A rectangle along the top or the bottom (y), from a0 to a1 and z0 to z1.
    const auto along = [&](Skin skin, float y, float a0, float a1, float z0, float z1, float ny) {
        quad(skin, {X(a0), y, z0}, {X(a1), y, z0}, {X(a1), y, z1}, {X(a0), y, z1}, {0, ny, 0});
    };

    // The clear case.
    across(Skin::Clear, 0, w, top, bottom, front, -1);
    across(Skin::Clear, 0, w, top, bottom, back, 1);
    along(Skin::Clear, top, 0, w, front, back, -1);
    along(Skin::Clear, bottom, 0, w, front, back, 1);
    end(Skin::Clear, 0, front, back, top, bottom, towardHinge);
    end(Skin::Clear, w, front, back, top, bottom, -towardHinge);

    // What it holds, just inside it.
    const float a0 = gap, a1 = w - gap, y0 = top + gap, y1 = bottom - gap;
    const float z0 = front + gap, z1 = back - gap, booklet = z0 + recess;
    // The tray's face round the booklet, and the booklet sunk in it below the lid.
    across(Skin::Wall, a0, a1, y0, by0, z0, -1);
    across(Skin::Wall, a0, a1, by1, y1, z0, -1);
    across(Skin::Wall, a0, hinge, by0, by1, z0, -1);
    across(Skin::Wall, w - opening, a1, by0, by1, z0, -1);
    along(Skin::Wall, by0, hinge, w - opening, z0, booklet, 1);
    along(Skin::Wall, by1, hinge, w - opening, z0, booklet, -1);
    end(Skin::Wall, hinge, z0, booklet, by0, by1, -towardHinge);
    end(Skin::Wall, w - opening, z0, booklet, by0, by1, towardHinge);
    across(Skin::Front, hinge, w - opening, by0, by1, booklet, -1);
    // The tray's edges above and below.
    along(Skin::Wall, y0, a0, a1, z0, z1, -1);
    along(Skin::Wall, y1, a0, a1, z0, z1, 1);
    // The ends: the tray's edge where the lid reaches over it, then the spine's insert on the
    // hinge's side and the card's fold on the other, the tray's edge above and below them.
    const Skin cardSkin = box.product.ownBack ? Skin::Back : Skin::Wall;
    for (const bool hingeSide : {true, false}) {
        const float a = hingeSide ? a0 : a1, nx = hingeSide ? towardHinge : -towardHinge;
        end(Skin::Wall, a, z0, sz0, y0, y1, nx);
        end(Skin::Wall, a, sz0, z1, y0, cy0, nx);
        end(Skin::Wall, a, sz0, z1, cy1, y1, nx);
        end(hingeSide ? Skin::Spine : cardSkin, a, sz0, z1, cy0, cy1, nx);
    }
    // The card across the back, the tray's edge above and below it.
    across(cardSkin, a0, a1, cy0, cy1, z1, 1);
    across(Skin::Wall, a0, a1, y0, cy0, z1, 1);
    across(Skin::Wall, a0, a1, cy1, y1, z1, 1);

    parts.solid(boxPoints({-w / 2, top, front}, {w / 2, bottom, back}));
    return parts.take();
}

} // namespace scene::shapes
