/*
 * Reflects the box in the floor by reusing its own vertices. The triangles that the mirrored eye
 * can see are appended, still unmirrored, to the shared vertices, and the mirror enters only
 * through the matrices at drawing time. The enlarged vertices must be loaded into the pass between
 * the two calls, because the returned runs index into them.
 */
#include "MirrorPass.h"

#include "Scene.h"

namespace render {

BoxTriangles addReflection(std::vector<LitVertex>& vertices, const BoxTriangles& runs,
                           const scene::Scene& s, const scene::Mat4& mirror) {
    // Testing the unmirrored box against the mirrored eye picks the same triangles as testing the
    // mirrored box against the real eye.
    const scene::Vec3 eye = scene::transformPoint(scene::transformPoint(s.cameraZ.eye(), mirror),
                                                  s.box.absoluteMatrix().rigidInverse());
    BoxTriangles reflected;
    for (const scene::Run& r : runs) {
        const std::size_t first = vertices.size();
        for (std::size_t t = r.first; t + 2 < r.first + r.count; t += 3) {
            const LitVertex* v = &vertices[t];
            const float nx = v[0].nx + v[1].nx + v[2].nx, ny = v[0].ny + v[1].ny + v[2].ny,
                        nz = v[0].nz + v[1].nz + v[2].nz;
            // Only the sign matters, so the summed normal is not normalised; edge-on triangles, at
            // exactly 0, are dropped too.
            if (nx * (eye.x - v[0].x) + ny * (eye.y - v[0].y) + nz * (eye.z - v[0].z) <= 0) {
                continue;
            }
            // Copied before inserting: the insertion may move the vertices.
            const LitVertex a = v[0], b = v[1], c = v[2];
            vertices.insert(vertices.end(), {a, b, c});
        }
        if (vertices.size() > first)
            reflected.push_back({r.skin, first, vertices.size() - first, r.member});
    }
    return reflected;
}

void drawReflection(BoxPass& box, LitProgram& lit, const scene::Scene& s, const scene::Floor& floor,
                    const scene::Mat4& mirror, const TileView& view,
                    const BoxTriangles& reflected) {
    const scene::Mat4 boxToWorld = s.box.absoluteMatrix() * mirror;
    lit.use(s, floor,
            view.finish(boxToWorld * s.cameraZ.viewMatrix() *
                        s.cameraZ.projectionMatrix(view.unitsWidth, view.unitsHeight)),
            boxToWorld, 0, s.studio.reflection / 100.0f);
    box.draw(reflected);
}

} // namespace render
