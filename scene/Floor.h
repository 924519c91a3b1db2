#pragma once

#include "Math.h"

#include <vector>

namespace scene {

struct Scene;

// The studio floor: a plane level in the world as the camera sees it (its normal is the camera's
// up direction) touching the box's lowest point in its current pose.
struct Floor {
    Vec3 up;             // unit normal, pointing away from the floor towards the box
    float level = 0;     // dot(up, p) of every point p on the floor
    float boxHeight = 0; // how far the box reaches above the floor
    Vec3 across, depth;  // unit axes in the floor: the camera's right, and away from the viewer
};

Floor floorUnder(const Scene& scene);

// Mirrors world points in the floor (row-vector convention, as every matrix here).
Mat4 mirrorIn(const Floor& floor);

// How far below the floor the reflection fades to nothing.
float reflectionDepth(const Floor& floor);

// The soft contact shadow as a small map of darkness (0..1) on a rectangle of the floor: texel
// (i, j) covers origin + (i + 0.5) / width * spanAcross + (j + 0.5) / height * spanDepth.
struct ShadowMap {
    int width = 0, height = 0;
    std::vector<float> darkness; // row by row, width x height
    Vec3 origin, spanAcross, spanDepth;
    float margin = 0; // how far the map reaches past the box's footprint on every side
};

// darkness false: only the rectangle, its darkness left empty.
ShadowMap contactShadow(const Scene& scene, const Floor& floor, bool darkness = true);

// The scene with its camera moved, looking the same way, so that the box with its reflection
// and shadow fills a view of that size with a margin. Depends on the pose, the corners, the
// angle of view and the view's shape only. At an angle wider than studioFrameAngle the camera
// stands where that angle puts it: the box is whole, but no longer fills the view.
Scene studioFramed(const Scene& scene, float viewWidth, float viewHeight);

// The widest angle of view, up to the camera's own, at which the studio frame fills a view of
// that shape: the camera's own angle where it does, else the widest whole degree below it. From
// a fixed direction, the tighter a wide angle frames the box the nearer the camera comes to it,
// until (at an angle the pose decides) it would have to stand on a corner of the box, or it
// nears a face of the box or the floor before it that the reflection and shadow need, and the
// box shrinks: an angle fills the view while the camera stays clear of what it frames and the
// box is drawn at least a third as wide and a third as high as a long lens (1 degree) frames
// it.
float studioFrameAngle(const Scene& scene, float viewWidth, float viewHeight);

} // namespace scene
