/*
 * Pins the scene's geometry to worked-out numbers, from camera and turns through the box outline
 * and its mesh to export sizes and edge coverage. Each test builds its own Scene, Box or polygon,
 * so no state passes between tests and they can run in any order. The later stages feed on the
 * earlier ones: the outline follows from the box's size and radii, and the mesh's wall coordinates
 * follow from distances along that outline. A changed default size, radius, camera or start angle
 * therefore shows up in several tests at once.
 */
#include "Scene.h"
#include "BoxMesh.h"
#include "ExportSize.h"
#include "Outline.h"
#include "Silhouette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

using namespace scene;

namespace {

// The tolerance applies to each component, not to the distance between the points. A miss doesn't
// stop the test, so all three components get reported.
void expectNear(Vec3 actual, Vec3 expected, float tol) {
    EXPECT_NEAR(actual.x, expected.x, tol);
    EXPECT_NEAR(actual.y, expected.y, tol);
    EXPECT_NEAR(actual.z, expected.z, tol);
}

// Whether two orientations turn every axis the same way (q and -q are the same turn).
bool sameTurn(const Object3D& a, const Object3D& b, float tol = 1e-5f) {
    // Matrix entries are products of two quaternion components, so a flipped sign cancels out;
    // comparing the quaternions directly would tell q and -q apart.
    const Mat4 ma = Mat4::rotation(a.orientation()), mb = Mat4::rotation(b.orientation());
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (std::abs(ma.m[i][j] - mb.m[i][j]) > tol) return false;
    return true;
}

Box unturnedBox() {
    Box b;
    return b;
}

} // namespace

TEST(Camera, StandsAboveTheBoxAndLooksDownAtItsCentre) {
    const Scene s;
    expectNear(s.cameraZ.eye(), {0, -9.2262f, -20.3631f}, 1e-3f);
    expectNear(s.cameraZ.lineOfSight(), {0, 0.42262f, 0.90631f}, 1e-4f);
    const Vec3 eye = s.cameraZ.eye(), dir = s.cameraZ.lineOfSight();
    // Follows the line of sight to the plane z = 0: t = 20.3631 / 0.90631 = 22.468, and y =
    // -9.2262 + 22.468 * 0.42262 = 0.2693. Y grows downwards, so a negative eye.y is above the
    // box.
    const float t = -eye.z / dir.z;
    expectNear({eye.x + t * dir.x, eye.y + t * dir.y, 0}, {0, 0.2693f, 0}, 1e-3f);
    // The stored 45 degrees spans the height; the width gives 2 * atan(tan(22.5) * 630 / 439) =
    // 61.46.
    EXPECT_NEAR(s.cameraZ.horizontalAngleOfView(630, 439), 61.46f, 0.01f);
}

TEST(Camera, AngleOfViewIsClampedAndUnchangedValuesAreIgnored) {
    struct Case {
        float set;
        float stored;
        bool changed;
    } cases[] = {{45, 45, false},  {0, 1, true},     {-30, 1, true},
                 {179, 179, true}, {500, 179, true}, {60.5f, 60.5f, true}};
    for (const Case& c : cases) {
        // A fresh scene for each case, so that every set starts from 45 and the first case really
        // is an unchanged value.
        Scene s;
        EXPECT_EQ(s.cameraZ.setAngleOfView(c.set), c.changed) << c.set;
        EXPECT_EQ(s.cameraZ.angleOfView(), c.stored) << c.set;
    }
}

TEST(Camera, ProjectsTheBoxCentreNearTheViewCentre) {
    const Scene s;
    const Vec2 p = s.projectToView({0, 0, 0}, 630, 439);
    // The box sits a little left of and below the line of sight.
    EXPECT_NEAR(p.x, 315, 15);
    EXPECT_NEAR(p.y, 219.5f, 15);
}

TEST(Rotation, StartsAtTwentyDegreesAboutY) {
    const Scene s;
    EXPECT_EQ(s.box.rotationAngle(), (Vec3{0, 20, 0}));
    // A positive turn about Y carries +X towards the viewer (-Z).
    const Vec3 x = s.box.absoluteMatrix().row(0);
    // Rows of the matrix are the turned axes, so row 0 is (cos 20, 0, -sin 20), about (0.940, 0,
    // -0.342).
    EXPECT_NEAR(x.x, std::cos(degToRad(20)), 1e-5f);
    EXPECT_NEAR(x.z, -std::sin(degToRad(20)), 1e-5f);
}

TEST(Rotation, AllThreeAtZeroGiveExactlyTheIdentity) {
    Scene s;
    s.box.setRotationAngleX(37.5f);
    s.box.setRotationAngleZ(12);
    // Undoing X before Z doesn't retrace the turns, since turns about different axes don't
    // commute. Composition alone would leave a residue; the exact identity needs a reset once all
    // three angles read zero.
    s.box.setRotationAngleX(0);
    s.box.setRotationAngleZ(0);
    s.box.setRotationAngleY(0);
    EXPECT_EQ(s.box.orientation(), Quat::identity());
    EXPECT_EQ(s.box.lastAppliedAngle(), (Vec3{0, 0, 0}));
    EXPECT_EQ(s.box.rotationAngle(), (Vec3{0, 0, 0}));
}

TEST(Rotation, TurnsComposeInTheOrderTheyArrive) {
    Box xy = unturnedBox(), yx = unturnedBox();
    xy.setRotationAngleX(90);
    xy.setRotationAngleY(90);
    yx.setRotationAngleY(90);
    yx.setRotationAngleX(90);
    EXPECT_FALSE(sameTurn(xy, yx));
    // The second turn acts about the box's own, already turned axis: after X = 90 the box's
    // Y axis points along world +Z or -Z, so Y = 90 leaves that axis where it is.
    const Vec3 yAxisBefore = [] {
        Box b;
        b.setRotationAngleX(90);
        return b.absoluteMatrix().row(1);
    }();
    // A second turn about the world's Y would instead have swung this axis from Z onto X.
    expectNear(xy.absoluteMatrix().row(1), yAxisBefore, 1e-5f);
}

TEST(Rotation, FullTurnReturnsToUnturnedAndReadsZero) {
    Box b = unturnedBox();
    b.setRotationAngleX(30);
    // Only the difference of 330 is applied, completing one turn. The quaternion may end at minus
    // the identity, hence sameTurn rather than equality.
    b.setRotationAngleX(360);
    EXPECT_TRUE(sameTurn(b, unturnedBox()));
    EXPECT_EQ(b.rotationAngle().x, 0.0f);
    EXPECT_EQ(b.lastAppliedAngle().x, 360.0f); // no reset: 360 as set is not near 0
    const Quat before = b.orientation();
    b.setRotationAngleX(0); // already reads 0: nothing happens
    EXPECT_EQ(b.orientation(), before);
    EXPECT_EQ(b.lastAppliedAngle().x, 360.0f);
}

TEST(Rotation, StoredAngleIsReducedAndWholeTurnsDoNothing) {
    // The reading is brought into one turn: -30 + 360 = 330 and 725 - 2 * 360 = 5.
    struct Case {
        float first, second, reads;
    } cases[] = {{30, 390, 30}, {30, -30, 330}, {10, 725, 5}};
    for (const Case& c : cases) {
        Box b;
        b.setRotationAngleZ(c.first);
        b.setRotationAngleZ(c.second);
        EXPECT_NEAR(b.rotationAngle().z, c.reads, 1e-3f) << c.second;
        Box direct;
        direct.setRotationAngleZ(c.reads);
        EXPECT_TRUE(sameTurn(b, direct, 1e-4f)) << c.second;
    }
}

TEST(Outline, CornerChordsAndFlattening) {
    for (float r : {0.2f, 1.0f, 1.6f, 3.0f}) {
        EXPECT_NEAR(cornerChordLength(r, r) / r, 1.542464f, 1e-5f) << r;
    }
    // The counts match the chord length over the flatness, rounded to nearest: 1.62 * 1.542464 =
    // 2.499 gives 2, and 1.7 * 1.542464 = 2.622 gives 3.
    struct Case {
        float radius;
        int samples;
    } cases[] = {{0.2f, 0}, {1.6f, 2}, {1.62f, 2}, {1.7f, 3}, {3.0f, 5}};
    for (const Case& c : cases) {
        EXPECT_EQ(cornerSampleCount(c.radius, c.radius, 1), c.samples) << c.radius;
    }
    // Flatness at or below 0.05 counts as 0.05.
    EXPECT_EQ(cornerSampleCount(1, 1, 0), cornerSampleCount(1, 1, 0.05f));
}

TEST(Outline, StartBoxHasOneSmallBevelAtTheTopRight) {
    const Scene s;
    const float R = s.box.Width, B = s.box.Height;
    // The square corners keep their corner point between two points 0.2 away. The top right has no
    // {R, 0}, and that gap is the bevel. The first point isn't repeated at the end.
    const std::vector<Vec2> expected = {{0, 0.2f}, {0, 0},        {0.2f, 0},    {R - 0.2f, 0},
                                        {R, 0.2f}, {R, B - 0.2f}, {R, B},       {R - 0.2f, B},
                                        {0.2f, B}, {0, B},        {0, B - 0.2f}};
    EXPECT_EQ(flattenedOutline(s.box), expected);
}

TEST(Outline, RadiusBendsAndClamps) {
    Scene s;
    // Counts the points strictly between a and b, matched exactly. A missing point gives -1, so it
    // can't pass for a corner without points in between.
    const auto pointsBetween = [](const std::vector<Vec2>& poly, Vec2 a, Vec2 b) {
        const auto ia = std::find(poly.begin(), poly.end(), a);
        const auto ib = std::find(poly.begin(), poly.end(), b);
        return ia == poly.end() || ib == poly.end() ? -1 : static_cast<int>(ib - ia) - 1;
    };
    const float R = s.box.Width;
    s.box.XRadius = s.box.YRadius = 1.6f;
    EXPECT_EQ(pointsBetween(flattenedOutline(s.box), {R - 1.6f, 0}, {R, 1.6f}), 0);
    s.box.XRadius = s.box.YRadius = 1.7f;
    EXPECT_EQ(pointsBetween(flattenedOutline(s.box), {R - 1.7f, 0}, {R, 1.7f}), 1);

    s.box.XRadius = s.box.YRadius = 3;
    const auto poly = flattenedOutline(s.box);
    // Half the width is less than 3, so the horizontal radius is cut to it, while the vertical one
    // stays 3.
    const float rx = R / 2;
    EXPECT_NEAR(rx, 2.932291f, 1e-6f);
    EXPECT_NE(std::find(poly.begin(), poly.end(), Vec2{R - rx, 0}), poly.end());
    EXPECT_NE(std::find(poly.begin(), poly.end(), Vec2{R, 3}), poly.end());
    EXPECT_EQ(s.box.XRadius, 3.0f); // the stored value keeps what was set

    // One zero radius is enough to make the corner square, although YRadius is still 3.
    s.box.XRadius = 0;
    EXPECT_EQ(flattenedOutline(s.box).size(), 4u);
}

TEST(Mesh, FacesCarryTheWholePictureAndWallsRunAroundTheOutline) {
    const Scene s;
    const BoxMesh mesh = buildBoxMesh(s.box);
    EXPECT_NEAR(mesh.perimeter, 29.612f, 1e-3f);
    const float W = s.box.Width, H = s.box.Height, D = s.box.Depth;
    for (const Vertex& v : mesh.of(Skin::Front)) {
        EXPECT_NEAR(v.u, (v.x + W / 2) / W, 1e-6f);
        EXPECT_NEAR(v.v, (v.y + H / 2) / H, 1e-6f);
        EXPECT_TRUE(v.z == -D / 2 || v.z == D / 2);
    }
    // The right wall: u across the depth (0 at the back), v from the bevel to the bottom.
    float vMin = 1, vMax = 0;
    for (const Vertex& v : mesh.of(Skin::Spine)) {
        EXPECT_EQ(v.u, v.z > 0 ? 0.0f : 1.0f);
        if (std::abs(v.x - W / 2) < 1e-5f) {
            vMin = std::min(vMin, v.v);
            vMax = std::max(vMax, v.v);
        }
    }
    // v is the distance along the outline from its first point, {0, 0.2}, over the perimeter. The
    // wall starts after 0.2 + 5.665 + 0.283 = 6.147, and 6.147 / 29.612 = 0.208; its length of 8.8
    // adds 0.297.
    EXPECT_NEAR(vMin, 0.208f, 1e-3f);
    EXPECT_NEAR(vMax, 0.505f, 1e-3f);
}

TEST(Mesh, DegenerateBoxesDrawNothing) {
    for (auto [w, h] : {std::pair{0.0f, 9.0f}, {5.0f, 0.0009f}, {-0.0005f, 3.0f}}) {
        Box b;
        b.Width = w;
        b.Height = h;
        const BoxMesh mesh = buildBoxMesh(b);
        EXPECT_TRUE(mesh.triangles.empty()) << w << " x " << h;
    }
}

TEST(ExportSize, ScalesRoundsHalfToEvenAndCaps) {
    struct Case {
        double w, h, scale;
        int max;
        render::PixelSize expected;
    } cases[] = {
        {630, 439, 1, 16384, {630, 439}},
        {630, 439, 1.25, 16384, {788, 549}},
        {630, 439, 1.5, 16384, {945, 658}},
        {630, 439, 1.75, 16384, {1102, 768}},
        {20000, 10000, 1, 16384, {16384, 8192}},
        {630, 439, 100, 4096, {4096, 2854}},
        {1, 1, 2.5, 16384, {2, 2}},
        {3, 3, 1.5, 16384, {4, 4}},
    };
    // Halves go to the even number: 439 * 1.5 = 658.5 gives 658, but 630 * 1.25 = 787.5 gives 788.
    // Over the cap, the longer side becomes the cap and the other keeps the ratio: 439 * 4096 /
    // 630 = 2854.
    for (const Case& c : cases) {
        EXPECT_EQ(render::exportPixelSize(c.w, c.h, c.scale, c.max), c.expected)
            << c.w << " x " << c.h << " at " << c.scale;
    }
}

TEST(Silhouette, EdgePixelsHoldTheExactAreaInsideTheOutline) {
    // A rectangle from (1.5, 1.5) to (4.25, 3.5), and a triangle whose edges cross pixels at
    // every slope; each pixel's share as worked out by hand.
    const std::vector<Vec2> rectangle = {{1.5f, 1.5f}, {4.25f, 1.5f}, {4.25f, 3.5f}, {1.5f, 3.5f}};
    // Listed row by row, the order the result must have. Pixel (4, 1) is covered 0.25 across and
    // 0.5 down, so 0.125; (2, 2) and (3, 2) are missing because no edge touches them.
    const struct {
        int x, y;
        float coverage;
    } expected[] = {{1, 1, 0.25f}, {2, 1, 0.5f},  {3, 1, 0.5f}, {4, 1, 0.125f}, {1, 2, 0.5f},
                    {4, 2, 0.25f}, {1, 3, 0.25f}, {2, 3, 0.5f}, {3, 3, 0.5f},   {4, 3, 0.125f}};
    const std::vector<EdgePixel> edges = edgeCoverage(rectangle, 8, 8);
    // Must stop the test on a mismatch, because the loop indexes expected by the size of edges.
    ASSERT_EQ(edges.size(), std::size(expected));
    for (std::size_t i = 0; i < edges.size(); ++i) {
        EXPECT_EQ(edges[i].x, expected[i].x) << i;
        EXPECT_EQ(edges[i].y, expected[i].y) << i;
        EXPECT_FLOAT_EQ(edges[i].coverage, expected[i].coverage) << i;
    }
    // Pixels off the edges are whole: the edge pixels and the untouched inside add up to the
    // triangle's area, 0.5 * 9 * 6.
    const std::vector<Vec2> triangle = {{0.3f, 0.2f}, {9.3f, 0.2f}, {0.3f, 6.2f}};
    double sum = 0;
    std::set<std::pair<int, int>> onEdge;
    for (const EdgePixel& e : edgeCoverage(triangle, 16, 16)) {
        sum += e.coverage;
        onEdge.insert({e.x, e.y});
    }
    int whole = 0; // inside when its far corner is
    // Starts at 1 because the left and top edges run through column 0 and row 0, so no pixel there
    // is whole.
    for (int y = 1; y < 16; ++y)
        for (int x = 1; x < 16; ++x)
            whole += !onEdge.count({x, y}) && (x + 1 - 0.3) / 9 + (y + 1 - 0.2) / 6 <= 1;
    EXPECT_NEAR(sum + whole, 27.0, 1e-4);
    // Cut to the view: only pixels inside it; fewer than three points make no outline.
    for (const EdgePixel& e : edgeCoverage(triangle, 4, 3))
        EXPECT_TRUE(e.x >= 0 && e.x < 4 && e.y >= 0 && e.y < 3);
    EXPECT_TRUE(edgeCoverage({{0, 0}, {5, 5}}, 8, 8).empty());
}
