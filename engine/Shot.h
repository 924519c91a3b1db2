#pragma once

#include "Scene.h"

#include <optional>
#include <string>

namespace engine {

// One box shot: the settings of the window that it shows, and where it goes.
struct Shot {
    std::optional<std::string> mainPicture; // file name as bytes; none: the built-in picture
    std::optional<std::string> sidePicture;
    double x = 0, y = 20, z = 0;
    int radius = 2; // as "Corner Radius:" shows it, tenths of a scene unit
    bool roundLeft = false;
    double distance = 45;
    int width = 630, height = 439;
    double scale = 1;
    std::string output;
};

// The scene as the window holds it after the user has moved the controls to the shot's values.
scene::Scene sceneFor(const Shot& shot);

} // namespace engine
