/*
 * Gathers a product's triangles by skin into one mesh and picks the builder for each shape.
 * Control enters at build, which turns away boxes too small to draw and hands the rest to one
 * builder. A Parts collects triangles and solids in any order, and take then lays them end to end
 * as one run a skin.
 */
#include "Shapes.h"

#include <cmath>

namespace scene::shapes {

void Parts::triangle(Skin skin, const Vertex& a, const Vertex& b, const Vertex& c) {
    bySkin_[static_cast<int>(skin)].insert(bySkin_[static_cast<int>(skin)].end(), {a, b, c});
}

// The cut runs along a-c, so the corners must go round a convex outline.
void Parts::quad(Skin skin, const Vertex& a, const Vertex& b, const Vertex& c, const Vertex& d) {
    triangle(skin, a, b, c);
    triangle(skin, a, c, d);
}

void Parts::solid(std::vector<Vec3> points) {
    if (!points.empty()) solids_.push_back(std::move(points));
}

// Call it once, when all is laid: the solids are moved out, the triangles copied.
BoxMesh Parts::take() {
    BoxMesh mesh;
    mesh.solids = std::move(solids_);
    for (int s = 0; s < static_cast<int>(std::size(bySkin_)); ++s) {
        if (bySkin_[s].empty()) continue;
        // The run starts where the mesh ends so far, so it must be recorded before the insert:
        // skins of 6 and 3 vertices give runs at 0 and 6.
        mesh.runs.push_back({static_cast<Skin>(s), mesh.triangles.size(), bySkin_[s].size()});
        mesh.triangles.insert(mesh.triangles.end(), bySkin_[s].begin(), bySkin_[s].end());
    }
    return mesh;
}

// Depth is not looked at, and a negative size counts by its magnitude.
bool tooSmall(const Box& box) {
    constexpr float eps = 0.001f;
    return std::abs(box.Width) < eps || std::abs(box.Height) < eps;
}

BoxMesh build(const Box& box) {
    if (tooSmall(box)) return {};
    switch (box.product.shape) {
    case Shape::Box:
        return buildBox(box);
    case Shape::Book:
        return buildPaperback(box);
    case Shape::Hardcover:
        return buildHardcover(box);
    case Shape::DvdCase:
    case Shape::BlurayCase:
        return buildCase(box);
    case Shape::JewelCase:
        return buildJewelCase(box);
    case Shape::Magazine:
        return buildMagazine(box);
    case Shape::Ereader:
    case Shape::Tablet:
    case Shape::Phone:
        return buildDevice(box);
    }
    return buildBox(box);
}

std::optional<Size3> defaultSize(Shape shape) {
    switch (shape) {
    case Shape::DvdCase:
        return Size3{135, 190, 14};
    case Shape::BlurayCase:
        return Size3{128.5, 148, 12};
    case Shape::JewelCase:
        return Size3{142, 125, 10.4};
    case Shape::Ereader:
        return Size3{115, 160, 8};
    case Shape::Tablet:
        return Size3{178, 248, 7};
    case Shape::Phone:
        return Size3{72, 147, 8};
    case Shape::Box:
    case Shape::Book:
    case Shape::Hardcover:
    case Shape::Magazine:
        break;
    }
    return std::nullopt;
}

} // namespace scene::shapes
