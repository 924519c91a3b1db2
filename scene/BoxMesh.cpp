/*
 * Gathers a mesh's vertices by skin, and leaves building the mesh to shapes::build.
 */
#include "BoxMesh.h"

#include "shapes/Shapes.h"

namespace scene {

std::vector<Vertex> BoxMesh::of(Skin skin) const {
    std::vector<Vertex> out;
    for (const Run& r : runs) {
        if (r.skin == skin) {
            // Copies the half-open range: first 6, count 3 takes vertices 6 to 8.
            out.insert(out.end(), triangles.begin() + static_cast<std::ptrdiff_t>(r.first),
                       triangles.begin() + static_cast<std::ptrdiff_t>(r.first + r.count));
        }
    }
    return out;
}

BoxMesh buildBoxMesh(const Box& box) {
    return shapes::build(box);
}

} // namespace scene
