#include "Moulding.h"

#include <algorithm>
#include <cmath>

namespace scene::shapes {
namespace {

using namespace moulding;

// How a device is shaped: its corners' radius a share of its shorter side, its edges' a share of
// its depth, and the bezel round its screen in millimetres.
struct Look {
    float larger; // the larger of its width and height at its one size, millimetres
    float corner, edge;
    float side, top, bottom;
    bool roundScreen; // a screen's corners follow the body's; an e-ink page's are square
    int cornerSteps;
};

Look lookOf(Shape shape) {
    switch (shape) {
    case Shape::Phone:
        return {147, 0.14f, 0.3f, 3, 3, 3, true, 6};
    case Shape::Tablet:
        return {248, 0.075f, 0.3f, 7.5f, 7.5f, 7.5f, true, 5};
    default: // an e-reader: a wide bezel to hold it by, wider still below the page
        return {160, 0.06f, 0.3f, 8, 9, 18, false, 4};
    }
}

} // namespace

bool showsFrontWhole(Shape shape) {
    return shape == Shape::Ereader || shape == Shape::Tablet || shape == Shape::Phone;
}

// An e-reader, a tablet or a phone, generic and unbranded: a slab with round corners and edges
// in the device's colour, and on its front the screen inside its bezel, the front picture on it
// whole, upright and in its own proportions, by the screen's own light; the rest of the screen
// black.
BoxMesh buildDevice(const Box& box) {
    const Look look = lookOf(box.product.shape);
    const float w = std::abs(box.Width), h = std::abs(box.Height), d = std::abs(box.Depth);
    const float mm = millimetreOf(box, look.larger);

    RoundedSlab body;
    body.left = -w / 2, body.top = -h / 2, body.right = w / 2, body.bottom = h / 2;
    body.front = -d / 2, body.back = d / 2;
    body.corner = look.corner * std::min(w, h);
    body.edge = std::min({look.edge * d, body.corner, d / 2});
    body.cornerSteps = look.cornerSteps;
    body.edgeSteps = 3;

    // The screen lies on the flat front, within the curve of its edges.
    const auto bezel = [&](float millimetres, float most) {
        return std::clamp(millimetres * mm, body.edge, std::max(body.edge, most));
    };
    const float side = bezel(look.side, 0.4f * w);
    const float top = bezel(look.top, 0.2f * h), bottom = bezel(look.bottom, 0.3f * h);
    const float sx0 = body.left + side, sx1 = body.right - side;
    const float sy0 = body.top + top, sy1 = body.bottom - bottom;
    const float sw = sx1 - sx0, sh = sy1 - sy0;
    const float radius = look.roundScreen ? std::clamp(body.corner - std::max({side, top, bottom}),
                                                       0.0f, std::min(sw, sh) / 2)
                                          : 0.0f;

    // The picture fitted inside the screen in its own proportions, in the middle; without them
    // known, across the whole screen.
    const float ratio = box.product.frontRatio > 0 ? box.product.frontRatio : sw / sh;
    const float pw = ratio > sw / sh ? sw : sh * ratio;
    const float ph = ratio > sw / sh ? sw / ratio : sh;
    const float px0 = (sx0 + sx1 - pw) / 2, py0 = (sy0 + sy1 - ph) / 2;
    const Mapping map = [&](Skin skin, Vertex& v) {
        if (skin != Skin::Screen) return;
        v.u = (v.x - px0) / pw;
        v.v = (v.y - py0) / ph;
    };

    Parts parts;
    const Dress plain = [](Along, Across, float) -> std::optional<Skin> { return Skin::Wall; };
    slabWalls(parts, body, 0, plain, map);
    const Outline face = slabOutline(body, body.edge);
    const Outline screen = roundedRectangle(sx0, sy0, sx1, sy1, radius, body.cornerSteps);
    flatFace(parts, Skin::Screen, screen.points, body.front, true, map);
    flatFace(parts, Skin::Wall, face.points, body.back, false, map);
    // The bezel: the front between its rim and the screen, point by point round both.
    const std::size_t n = face.points.size();
    const auto at = [&](Vec2 p) { return Vertex{p.x, p.y, body.front, 0.5f, 0.5f, 0, 0, -1}; };
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        parts.quad(Skin::Wall, at(face.points[i]), at(face.points[j]), at(screen.points[j]),
                   at(screen.points[i]));
    }
    parts.solid(slabPoints(body, 0, plain));
    return parts.take();
}

} // namespace scene::shapes
