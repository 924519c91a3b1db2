#pragma once

#include "Math.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace scene {

// How the products of a set stand together: side by side, each turned a little more, lying
// on each other, standing in an open case, or each leaning on the one before.
enum class Layout : std::uint8_t { Row, Fan, Stack, Slipcase, Leaning };

std::optional<Layout> parseLayout(std::string_view text);
const char* layoutText(Layout layout);

// Which face of each standing product turns to the viewer.
enum class Facing : std::uint8_t { Front, Spine };

std::optional<Facing> parseFacing(std::string_view text);
const char* facingText(Facing facing);

// An arrangement and its few numbers, in millimetres and degrees; none: the layout's own.
struct Arrangement {
    Layout layout = Layout::Row;
    std::optional<double> gap;   // between neighbours
    std::optional<double> angle; // row: every product's turn; fan: the step from one to the
                                 // next; stack: the largest twist; leaning: the lean
    bool reversed = false;       // the last product first
    double offset = 0;           // row, fan: each product this much further back than the one
                                 // before; stack: each this much further to the side
    Facing facing = Facing::Front;
    friend bool operator==(const Arrangement&, const Arrangement&) = default;
};

// A product's size in millimetres: across its front, up it, and front to back.
struct Size3 {
    double width = 0, height = 0, depth = 0;
    friend bool operator==(const Size3&, const Size3&) = default;
};

// Where a product stands of its own accord: its centre's place across (x, to the right), above
// the floor (its lowest point that far up) and back (z, away from the viewer), in millimetres,
// and its turn about the vertical, in degrees.
struct OwnPlace {
    double x = 0, up = 0, z = 0, turn = 0;
    friend bool operator==(const OwnPlace&, const OwnPlace&) = default;
};

// One product to arrange: its size, the side of its spine, and its own place if it has one.
struct ToArrange {
    Size3 size;
    bool spineRight = false;
    std::optional<OwnPlace> place;
};

// A product, or a panel of a slipcase, set in the set's frame (millimetres; x right, y down, z
// away from the viewer, as the scene's): its centre and its orientation.
struct Placed {
    Size3 size;
    Vec3 centre;
    Quat orientation;
};

struct ArrangedSet {
    std::vector<Placed> products; // in the order given
    std::vector<Placed> panels;   // a slipcase's: bottom, top, back, left, right
    Size3 extent;                 // of the whole set, which is centred on the origin
};

// Thrown for products that cannot stand so: placed products that pass through each other, a
// size that is not a size. what() names the products by their number from 1.
class ArrangementError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Stands the products on one floor (y = the set's lowest point) as the arrangement says, those
// with their own place where they ask, and centres the whole on the origin. The same products
// and arrangement always give the same set, to the bit.
ArrangedSet arrange(const std::vector<ToArrange>& products, const Arrangement& arrangement);

// The steepest lean of a leaning set, degrees.
constexpr float kMostLean = 45;

// The thickness of a slipcase's board, millimetres.
constexpr double kCaseBoard = 2.0;

} // namespace scene
