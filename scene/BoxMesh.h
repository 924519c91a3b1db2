#pragma once

#include "Box.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace scene {

struct Vertex {
    float x, y, z;    // box-local position
    float u, v;       // texture coordinate, (0, 0) = the picture's top-left pixel
    float nx, ny, nz; // outward normal: flat on faces and straight walls, smooth round a curve,
                      // whose flattened points stand for it
};

// What a run of triangles is dressed in.
enum class Skin : std::uint8_t {
    Front,  // the main picture
    Back,   // the back's own picture
    Spine,  // the spine picture
    Wall,   // the wall colour
    Pages,  // a book's paper with its page lines (pageLineU)
    Screen, // the main picture lit by its own light: a device's screen
    Clear,  // clear plastic over what lies beneath: drawn last, hiding nothing
};

struct Run {
    Skin skin = Skin::Front;
    std::size_t first = 0, count = 0; // vertices of BoxMesh::triangles
    std::uint16_t member = 0;         // the product of a set whose pictures it shows
};

// The product's triangles, run by run.
struct BoxMesh {
    std::vector<Vertex> triangles;
    // In the order they are drawn, each skin at most once: for the default box the faces with
    // the main picture, then the walls with the spine picture, as it always was.
    std::vector<Run> runs;
    // The product as convex solids, each by points whose hull it is: the union of their
    // projections is its outline in any view.
    std::vector<std::vector<Vec3>> solids;
    float perimeter = 0; // of the front's outline

    // The vertices of the runs with that skin.
    std::vector<Vertex> of(Skin skin) const;
};

BoxMesh buildBoxMesh(const Box& box);

// A book's page lines: one a leaf across its page block (Product::leaves), else one every
// kPageLine scene units; the Pages skin's texture holds kPageLinesATurn of them, repeated, its u
// running kPageLinesATurn lines a unit.
constexpr float kPageLine = 0.035f;
constexpr int kPageLinesATurn = 64;

// A book's measures in scene units, from its box: the covers' thickness (the spine's too), the
// covers trimmed flush with the page block as a paperback's are, and the space between two page
// lines.
struct BookMeasures {
    float board = 0, pageLine = kPageLine;
};
BookMeasures bookMeasures(const Box& box);

} // namespace scene
