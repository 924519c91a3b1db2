#include "Bound.h"

#include <algorithm>
#include <numbers>

namespace scene::shapes {
namespace {

constexpr int kFold = 12;

// Sheets folded in half and stapled through the fold: the cover round the outside, its
// pictures reaching round the fold, and the pages' edges trimmed flush with it on the top, the
// bottom and the fore edge.
BoxMesh saddleStitched(const Box& box, float mm) {
    const FromSpine at(box);
    const float H = box.Height, r = box.Depth / 2;
    // Cover stock is about 0.2 mm thick.
    const float cover = std::min(0.2f * mm, 0.2f * box.Depth);
    const Skin backSkin = box.product.ownBack ? Skin::Back : Skin::Wall;
    Parts parts;

    // The front and the back pictures each cover the whole of their side as seen square on,
    // over the fold's half too.
    const std::vector<Vec2> flat = foreOutline(box, at, r, 0, H, 0, box.Width - r);
    at.face(parts, Skin::Front, flat, -r, true, [&](float a, float d) {
        return Vec2{at.frontU(a, 0), d / H};
    });
    at.face(parts, backSkin, flat, r, false, [&](float a, float d) {
        return Vec2{at.backU(a, 0), d / H};
    });
    constexpr float kQuarter = std::numbers::pi_v<float> / 2;
    const Arc fold = spineArc(r, r, -kQuarter, kQuarter, kFold);
    for (int k = 0; k < kFold; ++k) {
        const Vec2 p = fold.points[k], q = fold.points[k + 1];
        const bool onFront = k < kFold / 2;
        const auto u = [&](Vec2 o) { return onFront ? at.frontU(o.x, 0) : at.backU(o.x, 0); };
        at.sweep(parts, onFront ? Skin::Front : backSkin, p, q, fold.normals[k],
                 fold.normals[k + 1], u(p), u(q));
    }

    const float block = r - cover;
    PageLines lines{-block, kPageLine};
    if (box.product.leaves > 0) lines.every = 2 * block / static_cast<float>(box.product.leaves);
    foreWalls(parts, at, flat, r,
              {{-r, -block, Skin::Wall}, {-block, block, Skin::Pages}, {block, r, Skin::Wall}},
              lines);
    // The fold's ends: the cover's edge round the pages folded inside it.
    const Arc inner = spineArc(r, block, -kQuarter, kQuarter, kFold);
    const auto plain = [](Vec2) { return Vec2{0.5f, 0.5f}; };
    const auto lined = [&lines](Vec2 p) {
        return Vec2{(p.y - lines.from) / (lines.every * kPageLinesATurn), 0.5f};
    };
    for (const float d : {0.0f, H}) {
        for (int k = 0; k < kFold; ++k) {
            at.cap(parts, Skin::Wall,
                   {fold.points[k], fold.points[k + 1], inner.points[k + 1], inner.points[k]}, d,
                   d == 0, plain);
        }
        at.cap(parts, Skin::Pages, inner.points, d, d == 0, lined);
    }

    std::vector<Vec3> solid;
    addPrism(solid, at, flat, -r, r);
    for (const Vec2 p : fold.points) {
        solid.push_back(at.point(p.x, 0, p.y));
        solid.push_back(at.point(p.x, H, p.y));
    }
    parts.solid(std::move(solid));
    return parts.take();
}

} // namespace

BoxMesh buildMagazine(const Box& box) {
    if (!(box.Width > 0 && box.Height > 0 && box.Depth > 0)) return buildBox(box);
    // Up to about 3 mm (some 60 pages) a magazine is saddle-stitched; a thicker one is
    // perfect-bound, its pages glued into a flat spine under a card cover, which is how the
    // paperback is drawn.
    const float mm = unitsAMillimetre(box);
    if (box.Depth < 3 * mm) return saddleStitched(box, mm);
    return buildPaperback(box);
}

} // namespace scene::shapes
