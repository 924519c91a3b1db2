#pragma once

#include "Shot.h"
#include "ShotSettings.h"

#include <QByteArray>

#include <functional>
#include <string>

namespace engine {

// A scene: a JSON object with "products", a list of 1 to kMostSceneProducts objects, each with
// the keys of a product ("main", "side", "back", "cover" and its "trim-size", "bleed",
// "spine-width", "page-count", "paper", "pdf-page"; "shape", "box", "spine-fit", "spine", "wall",
// "pages", "radius", "corner") and two of its own: "dimensions" ("6x9x0.9in", "135x190x14mm",
// "13.5x19x1.4cm": width x height x depth) and "place" ({"x", "z" in millimetres from the middle
// of the arranged products, "up" above the floor, "turn" in degrees}: where it stands instead
// of where the arrangement puts it); and beside them
// "arrangement" (row, fan, stack, slipcase, leaning), "gap", "offset" (millimetres), "angle"
// (degrees), "order" ("as-given" or "reversed"), "facing" ("front" or "spine") and "case" (a
// slipcase's colour, #RRGGBB).
//
// Reads one into shot's products and arrangement, replacing those it had; every picture name
// goes through picture (a file's path made relative to the scene's folder; a request's part).
// A product starts as a real product does: its spine picture on its spine wall, square corners.
// On any fault shot is left as it was and SettingError says where, naming the product by its
// number from 1 and the key ("scene trilogy.json: product 2: unknown key \"mian\"").
void readScene(
    const QByteArray& json, const std::string& where, Shot& shot,
    const std::function<std::string(const std::string& name, const std::string& label)>& picture);

// readScene of a file (at most kMaxSceneFileBytes), its pictures' paths relative to its folder.
void readSceneFile(const std::string& path, Shot& shot);

// readScene of a scene's text read elsewhere (standard input), its pictures' paths relative to
// folder (empty: the current folder), each found a regular file before anything is read.
void readSceneText(const QByteArray& json, const std::string& where, const std::string& folder,
                   Shot& shot);

// A scene gives the products: given in one place (keysGiven: the keys this command line,
// manifest line or request gave itself) with a product's own settings (pictures, cover, shape,
// box, spine, colours, corner), it is refused with SettingError; beside those that came with
// the defaults, it wins and they are dropped.
void settleScene(Shot& shot, const std::vector<std::string>& keysGiven, const Spelling& spell);

// The text of a scene file holding shot's products and arrangement (what readScene reads back,
// pretty JSON, ending in a newline): what the window's "Save Scene..." writes. Picture paths
// inside folder (the file's own) are written relative to it, the others as they are.
std::string sceneFileText(const Shot& shot, const std::string& folder);

// "WxHxD" and a unit (in, mm, cm), as millimetres. Throws SettingError naming label.
scene::Size3 parseDimensions(const std::string& label, const std::string& text);

// A scene of 48 products is a few kilobytes.
constexpr long long kMaxSceneFileBytes = 1 << 20;

} // namespace engine
