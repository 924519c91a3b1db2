#include "BoxMesh.h"

#include "Outline.h"
#include "PortableMath.h"

#include <cmath>

namespace scene {
namespace {

void addFace(std::vector<Vertex>& out, const std::vector<Vec2>& poly, const Box& box, float z) {
    const float w = box.Width, h = box.Height;
    const auto vertex = [&](Vec2 p) {
        return Vertex{p.x - w / 2, p.y - h / 2, z, p.x / w, p.y / h};
    };
    // The outline is convex, so a fan from its first point fills it exactly.
    for (size_t i = 1; i + 1 < poly.size(); ++i) {
        out.push_back(vertex(poly[0]));
        out.push_back(vertex(poly[i]));
        out.push_back(vertex(poly[i + 1]));
    }
}

} // namespace

BoxMesh buildBoxMesh(const Box& box) {
    BoxMesh mesh;
    constexpr float eps = 0.001f;
    if (std::abs(box.Width) < eps || std::abs(box.Height) < eps) return mesh;

    const std::vector<Vec2> poly = flattenedOutline(box);
    const float front = -box.Depth / 2, back = box.Depth / 2;
    if (box.Sides & Front) addFace(mesh.faces, poly, box, front);
    if (box.Sides & Back) addFace(mesh.faces, poly, box, back);

    const size_t n = poly.size();
    std::vector<float> along(n + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        const Vec2 a = poly[i], b = poly[(i + 1) % n];
        along[i + 1] = along[i] + portable::hypot(b.x - a.x, b.y - a.y);
    }
    mesh.perimeter = along[n];
    if (!(box.Sides & Shaft) || mesh.perimeter <= 0) return mesh;

    const float w = box.Width, h = box.Height, p = mesh.perimeter;
    for (size_t i = 0; i < n; ++i) {
        const Vec2 a = poly[i], b = poly[(i + 1) % n];
        const float va = along[i] / p, vb = along[i + 1] / p;
        const Vertex aBack{a.x - w / 2, a.y - h / 2, back, 0, va};
        const Vertex aFront{a.x - w / 2, a.y - h / 2, front, 1, va};
        const Vertex bBack{b.x - w / 2, b.y - h / 2, back, 0, vb};
        const Vertex bFront{b.x - w / 2, b.y - h / 2, front, 1, vb};
        mesh.walls.insert(mesh.walls.end(), {aBack, aFront, bFront, aBack, bFront, bBack});
    }
    return mesh;
}

} // namespace scene
