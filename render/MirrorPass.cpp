#include "MirrorPass.h"

#include "Scene.h"

namespace render {

BoxTriangles addReflection(std::vector<LitVertex>& vertices, std::size_t faces,
                           const scene::Scene& s, const scene::Mat4& mirror) {
    const scene::Vec3 eye = scene::transformPoint(scene::transformPoint(s.cameraZ.eye(), mirror),
                                                  s.box.absoluteMatrix().rigidInverse());
    const std::size_t drawn = vertices.size();
    GLsizei reflectedFaces = 0, reflectedWalls = 0;
    for (std::size_t t = 0; t + 2 < drawn; t += 3) {
        const LitVertex* v = &vertices[t];
        const float nx = v[0].nx + v[1].nx + v[2].nx, ny = v[0].ny + v[1].ny + v[2].ny,
                    nz = v[0].nz + v[1].nz + v[2].nz;
        if (nx * (eye.x - v[0].x) + ny * (eye.y - v[0].y) + nz * (eye.z - v[0].z) <= 0) {
            continue;
        }
        vertices.insert(vertices.end(), {v[0], v[1], v[2]});
        (t < faces ? reflectedFaces : reflectedWalls) += 3;
    }
    const GLint first = static_cast<GLint>(drawn);
    return {first, reflectedFaces, first + reflectedFaces, reflectedWalls};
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
