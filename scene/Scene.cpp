/*
 * Sets up the default shot, maps points from the box's frame to view pixels, and gathers the mesh
 * to draw. meshOf leaves its geometry in the box's frame; boxToClip adds the box's pose, the
 * camera's view and its projection, so a set's pose must not be applied in meshOf as well. The
 * camera points at the pivot inside its own scene, which copying has to restore.
 */
#include "Scene.h"

namespace scene {

// Angles and quaternions state the same turns and must change together: 20 degrees about Y is (0,
// sin 10, 0, cos 10) = (0, 0.1736, 0, 0.9848), and 335 about X is -25, with sin -12.5 = -0.2164.
Scene::Scene()
    : box({-0.23162934f, 0.3020873f, 0}, {0, 20, 0}, {0, 0.17364818f, 0, 0.9848077f}),
      dummyXY({0, -5, -11.3f}, {335, 0, 0}, {-0.21644004f, 0, 0, 0.976296f}),
      cameraZ({0, 0, -10}, {}, {}) {
    box.Width = 5.864582f;
    box.Height = 9.0f;
    box.Depth = 2.450944f;
    box.XRadius = 0.2f;
    box.YRadius = 0.2f;
    box.Corners = TopRight;
    box.Flatness = 1.0f;
    box.Sides = Front | Back | Shaft;
    cameraZ.Parent = &dummyXY;
}

Scene::Scene(const Scene& other)
    : box(other.box), members(other.members), dummyXY(other.dummyXY), cameraZ(other.cameraZ),
      studio(other.studio) {
    // The copied Parent still points at the other scene's pivot: this camera would follow that
    // one, and dangle once that scene is gone.
    cameraZ.Parent = &dummyXY;
}

Scene& Scene::operator=(const Scene& other) {
    box = other.box;
    members = other.members;
    dummyXY = other.dummyXY;
    cameraZ = other.cameraZ;
    studio = other.studio;
    cameraZ.Parent = &dummyXY;
    return *this;
}

Mat4 Scene::boxToClip(float w, float h) const {
    return box.absoluteMatrix() * cameraZ.viewMatrix() * cameraZ.projectionMatrix(w, h);
}

Vec2 Scene::projectToView(Vec3 p, float w, float h) const {
    const Vec4 c = Vec4{p.x, p.y, p.z, 1} * boxToClip(w, h);
    return {(c.x / c.w + 1) * w / 2, (1 - c.y / c.w) * h / 2};
}

BoxMesh meshOf(const Scene& s, bool envelopes) {
    const auto dressed = [envelopes](Box b) {
        if (envelopes) b.product = {};
        return b;
    };
    if (s.members.empty()) return buildBoxMesh(dressed(s.box));
    BoxMesh all;
    for (std::size_t i = 0; i < s.members.size(); ++i) {
        const Box& member = s.members[i];
        BoxMesh mesh = buildBoxMesh(dressed(member));
        const Mat4 place = member.localMatrix();
        // Normals take the turn alone, so that where a member stands does not shift them.
        const Mat4 turn = Mat4::rotation(member.orientation());
        const std::size_t base = all.triangles.size();
        for (Vertex v : mesh.triangles) {
            const Vec3 p = transformPoint({v.x, v.y, v.z}, place);
            const Vec4 n = Vec4{v.nx, v.ny, v.nz, 0} * turn;
            v.x = p.x, v.y = p.y, v.z = p.z;
            v.nx = n.x, v.ny = n.y, v.nz = n.z;
            all.triangles.push_back(v);
        }
        for (Run r : mesh.runs) {
            // A run counts from the start of its own mesh: after a member of 36 vertices, the next
            // one's run at 0 begins at 36.
            r.first += base;
            r.member = static_cast<std::uint16_t>(i);
            all.runs.push_back(r);
        }
        for (std::vector<Vec3>& solid : mesh.solids) {
            for (Vec3& p : solid)
                p = transformPoint(p, place);
            all.solids.push_back(std::move(solid));
        }
    }
    return all;
}

} // namespace scene
