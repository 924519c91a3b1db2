#pragma once

// Where the reflection law sends the camera's ray from a point of a product's front, in the
// studio's frame, for the tests that look for the softbox's key in a glossy face.
#include "Floor.h"
#include "Scene.h"

#include <cmath>
#include <optional>

namespace mirror {

// Towards the softbox's key, in the studio's frame (a, u, d): where the studio look's key stands.
inline scene::Vec3 softboxKey() {
    const float a = -0.45f, u = 0.55f, d = -0.82f, n = std::sqrt(a * a + u * u + d * d);
    return {a / n, u / n, d / n};
}

// The mirror direction from the front's point local (box-local), in the studio's frame turned
// with the environment by turn radians; none where the front is seen too obliquely to tell.
inline std::optional<scene::Vec3> fromFront(const scene::Scene& s, scene::Vec3 local,
                                            float turn = 0) {
    const scene::Floor floor = scene::floorUnder(s);
    const scene::Mat4 toWorld = s.box.absoluteMatrix();
    const scene::Vec3 o = scene::transformPoint({0, 0, 0}, toWorld);
    const scene::Vec3 nf = scene::transformPoint({0, 0, -1}, toWorld);
    const scene::Vec3 n{nf.x - o.x, nf.y - o.y, nf.z - o.z};
    const scene::Vec3 eye = s.cameraZ.eye(), p = scene::transformPoint(local, toWorld);
    scene::Vec3 v{eye.x - p.x, eye.y - p.y, eye.z - p.z};
    const float vl = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    v = {v.x / vl, v.y / vl, v.z / vl};
    const float nv = n.x * v.x + n.y * v.y + n.z * v.z;
    if (nv < 0.2f) return std::nullopt;
    const scene::Vec3 r{2 * nv * n.x - v.x, 2 * nv * n.y - v.y, 2 * nv * n.z - v.z};
    const float ra = r.x * floor.across.x + r.y * floor.across.y + r.z * floor.across.z;
    const float ru = r.x * floor.up.x + r.y * floor.up.y + r.z * floor.up.z;
    const float rd = r.x * floor.depth.x + r.y * floor.depth.y + r.z * floor.depth.z;
    return scene::Vec3{std::cos(turn) * ra + std::sin(turn) * rd, ru,
                       std::cos(turn) * rd - std::sin(turn) * ra};
}

// Whether a mirror direction e meets the key's middle, within angle radians of it.
inline bool inKey(scene::Vec3 e, float angle) {
    const scene::Vec3 k = softboxKey();
    return e.x * k.x + e.y * k.y + e.z * k.z > std::cos(angle);
}

// Whether it meets the room's dark: far from the key and the fill, below the rim's height.
inline bool inDark(scene::Vec3 e) {
    const scene::Vec3 k = softboxKey();
    return e.x * k.x + e.y * k.y + e.z * k.z < std::cos(0.9f) && e.z < 0.2f && e.y < 0.1f &&
           e.x < 0.3f;
}

} // namespace mirror
