#include "Bound.h"
#include "PortableMath.h"

#include <algorithm>

namespace scene::shapes {
namespace {

// A case binding's measures in scene units: those of a real hardcover where the product's size
// is known, else as on one 9 in high; less on a product too thin or too narrow for them.
struct CaseMeasures {
    float board;    // each board's thickness
    float overhang; // the boards past the page block on the top, bottom and fore edge
    float round;    // how far the spine's curve stands out past the boards' spine edges
    // The hinge groove beside the spine: from the spine's edge to the board's face, its slopes
    // down from the spine and up to the board, and how far it sinks into the board.
    float groove, shoulder, rise, sink;
};

CaseMeasures caseMeasures(const Box& box) {
    const float mm = unitsAMillimetre(box);
    const float w = box.Width, h = box.Height, d = box.Depth;
    CaseMeasures m;
    // Binder's board is 2 to 3 mm thick; a thin book keeps most of its depth for its pages.
    m.board = std::min(2.75f * mm, 0.2f * d);
    m.overhang = std::min({3.0f * mm, 0.05f * w, 0.05f * h});
    // A rounded and backed spine stands out by about a sixth of its depth.
    m.round = std::min(0.15f * d, 0.06f * w);
    m.groove = std::min(5.0f * mm, 0.06f * w);
    // Slopes of some 45 degrees: under the key light one side of the groove is lit and the
    // other shaded, as a groove's are.
    m.shoulder = 0.24f * m.groove;
    m.rise = 0.3f * m.groove;
    m.sink = 0.5f * m.board;
    return m;
}

constexpr int kCurve = 12;

// The outward normal, in (a, z), of a slope from p to q whose outside lies towards side (-1: the
// front, +1: the back).
Vec2 slopeNormal(Vec2 p, Vec2 q, float side) {
    Vec2 n{q.y - p.y, p.x - q.x};
    if (n.y * side < 0) n = {-n.x, -n.y};
    const float len = portable::hypot(n.x, n.y);
    return {n.x / len, n.y / len};
}

} // namespace

// A case-bound book: a rounded spine full height, the front and the back boards beside it, each
// with the hinge groove where it turns, overhanging the page block between them on its three
// other edges. The case's parts join only along the spine, so a corner rounds the fore edge's
// alone.
BoxMesh buildHardcover(const Box& box) {
    if (!(box.Width > 0 && box.Height > 0 && box.Depth > 0)) return buildBox(box);
    const CaseMeasures m = caseMeasures(box);
    const FromSpine at(box);
    const float H = box.Height, D = box.Depth, front = -D / 2, back = D / 2;
    const float s = m.round, inner = s + m.shoulder;
    // A case's back is printed or plain, never the front seen through the book.
    const Skin backSkin = box.product.ownBack ? Skin::Back : Skin::Wall;
    const auto plain = [](Vec2) { return Vec2{0.5f, 0.5f}; };
    const auto plainAt = [](float, float) { return Vec2{0.5f, 0.5f}; };
    Parts parts;

    // The spine's curve: the arc through its outermost point and the boards' outer edges, the
    // spine picture laid across it from the back to the front of a left spine (read from
    // outside, the front lies to its right), from the front to the back of a right one.
    const float radius = (D * D / 4 + s * s) / (2 * s);
    const float half = portable::atan((D / 2) / (radius - s));
    const Arc curve = spineArc(radius, radius, -half, half, kCurve);
    for (int k = 0; k < kCurve; ++k) {
        const float u0 = static_cast<float>(k) / kCurve, u1 = static_cast<float>(k + 1) / kCurve;
        at.sweep(parts, Skin::Spine, curve.points[k], curve.points[k + 1], curve.normals[k],
                 curve.normals[k + 1], at.left ? 1 - u0 : u0, at.left ? 1 - u1 : u1);
    }
    // Past its edges the case slopes down into the grooves; between them its inside is seen
    // only where the boards overhang the pages.
    const Vec2 frontFloor{inner, front + m.sink}, backFloor{inner, back - m.sink};
    const Vec2 shoulderFront = curve.points.front(), shoulderBack = curve.points.back();
    const Vec2 down = slopeNormal(shoulderFront, frontFloor, -1);
    at.sweep(parts, Skin::Front, shoulderFront, frontFloor, down, down, at.frontU(s, s),
             at.frontU(inner, s));
    const Vec2 downBack = slopeNormal(shoulderBack, backFloor, 1);
    at.sweep(parts, backSkin, shoulderBack, backFloor, downBack, downBack, at.backU(s, s),
             at.backU(inner, s));
    at.sweep(parts, Skin::Wall, frontFloor, backFloor, {1, 0}, {1, 0}, 0.5f, 0.5f);
    std::vector<Vec2> end = curve.points;
    end.insert(end.end(), {backFloor, frontFloor});
    at.cap(parts, Skin::Wall, end, 0, true, plain);
    at.cap(parts, Skin::Wall, end, H, false, plain);
    std::vector<Vec3> spine;
    for (const Vec2 p : end) {
        spine.push_back(at.point(p.x, 0, p.y));
        spine.push_back(at.point(p.x, H, p.y));
    }
    parts.solid(std::move(spine));

    const float narrowest = box.Width - s - m.groove;
    for (const bool isFront : {true, false}) {
        // In from the outside: +z for the front board, -z for the back.
        const float in = isFront ? 1.0f : -1.0f;
        const float outside = isFront ? front : back, inside = outside + in * m.board;
        const float floor = outside + in * m.sink;
        const Skin skin = isFront ? Skin::Front : backSkin;
        const auto u = [&](float a) { return isFront ? at.frontU(a, s) : at.backU(a, s); };
        const auto onCase = [&](float a, float d) { return Vec2{u(a), d / H}; };
        const float floorEnd = s + m.groove - m.rise, faceStart = s + m.groove;

        // The groove's floor, on the strip of board that hinges, and its slope up to the face.
        const std::vector<Vec2> strip{{inner, 0}, {floorEnd, 0}, {floorEnd, H}, {inner, H}};
        at.face(parts, skin, strip, floor, isFront, onCase);
        const Vec2 up = slopeNormal({floorEnd, floor}, {faceStart, outside}, -in);
        at.sweep(parts, skin, {floorEnd, floor}, {faceStart, outside}, up, up, u(floorEnd),
                 u(faceStart));
        for (const float d : {0.0f, H}) {
            at.cap(parts, Skin::Wall,
                   {{inner, floor}, {floorEnd, floor}, {floorEnd, inside}, {inner, inside}}, d,
                   d == 0, plain);
            at.cap(
                parts, Skin::Wall,
                {{floorEnd, floor}, {faceStart, outside}, {faceStart, inside}, {floorEnd, inside}},
                d, d == 0, plain);
        }
        std::vector<Vec3> hinge;
        addPrism(hinge, at, strip, floor, inside);
        parts.solid(std::move(hinge));

        // The board, its edges in the wall colour, and its inside, lined where it overhangs.
        const std::vector<Vec2> board = foreOutline(box, at, faceStart, 0, H, 0, narrowest);
        at.face(parts, skin, board, outside, isFront, onCase);
        foreWalls(parts, at, board, faceStart,
                  {{std::min(outside, inside), std::max(outside, inside), Skin::Wall}}, {});
        at.face(parts, Skin::Wall, foreOutline(box, at, inner, 0, H, 0, narrowest), inside,
                !isFront, plainAt);
        std::vector<Vec3> solid;
        addPrism(solid, at, board, outside, inside);
        addPrism(solid, at, {{floorEnd, 0}, {floorEnd, H}}, floor, inside);
        parts.solid(std::move(solid));
    }

    // The page block, set in from the boards' edges by their overhang; its back lies against the
    // spine.
    const float block = D / 2 - m.board;
    const std::vector<Vec2> pages =
        foreOutline(box, at, inner, m.overhang, H - m.overhang, m.overhang, narrowest);
    PageLines lines{-block, kPageLine};
    if (box.product.leaves > 0) lines.every = 2 * block / static_cast<float>(box.product.leaves);
    foreWalls(parts, at, pages, inner, {{-block, block, Skin::Pages}}, lines);
    std::vector<Vec3> solid;
    addPrism(solid, at, pages, -block, block);
    parts.solid(std::move(solid));
    return parts.take();
}

} // namespace scene::shapes
