#include "Shot.h"

namespace engine {

scene::Scene sceneFor(const Shot& o) {
    scene::Scene s;
    s.box.setRotationAngleX(static_cast<float>(o.x));
    s.box.setRotationAngleY(static_cast<float>(o.y));
    s.box.setRotationAngleZ(static_cast<float>(o.z));
    s.box.XRadius = static_cast<float>(o.radius / 10.0);
    s.box.YRadius = static_cast<float>(o.radius / 10.0);
    s.box.Corners = o.roundLeft ? scene::TopLeft : scene::TopRight;
    s.cameraZ.setAngleOfView(static_cast<float>(o.distance));
    return s;
}

} // namespace engine
