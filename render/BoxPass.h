#pragma once

#include "BoxMaterials.h"
#include "BoxMesh.h"
#include "GlFunctions.h"
#include "Math.h"
#include "Product.h"
#include "Studio.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace render {

// A vertex as the box is drawn: the mesh's, with the normal the light needs.
using LitVertex = scene::Vertex;

// Triangles of the box's buffer, run by run, each drawn with its skin's texture.
using BoxTriangles = std::vector<scene::Run>;

// The page texture: kPageLinesATurn lines of paper of that colour, each a little darker at its
// edge and no two quite alike, the same every time (premultiplied RGBA, one row).
std::vector<std::uint8_t> pageLines(scene::Colour paper);

// The box: its pictures, and its triangles drawn from them into whatever target is bound,
// plain (the pictures as they are, at the box's opacity) or through a program the caller has
// put in use (LitProgram). The owner deletes its GL objects with release() while its context
// is current.
class BoxPass {
public:
    explicit BoxPass(const GlFunctions& gl) : gl_(gl), materials_(gl) {}
    BoxPass(const BoxPass&) = delete;
    BoxPass& operator=(const BoxPass&) = delete;

    // Makes the plain program, the vertex array and blank pictures, after the materials'
    // capabilities are set; throws RenderError when the driver cannot.
    void build();

    BoxMaterials& materials() { return materials_; }
    const BoxMaterials& materials() const { return materials_; }

    // Binds the vertex array and its buffer, and fills the buffer with vertices for the draws
    // that follow.
    void load(const std::vector<LitVertex>& vertices);

    // Binds the buffer again and points the attributes at it, after a pass that drew from a
    // buffer of its own.
    void rebind();

    // Draws the triangles plain through toClip.
    void drawPlain(const scene::Mat4& toClip, float opacity, const BoxTriangles& triangles);

    // Draws the triangles with the program in use, the pictures on texture unit 0.
    void draw(const BoxTriangles& triangles);

    // The colours of a product's skins without a picture: the walls', and a book's paper; their
    // textures are made at their first use and made again only when a colour changes. member:
    // the product of a set, 0 for the box alone.
    void dress(int member, scene::Colour wall, scene::Colour paper);
    // Under a physical look, a product's faces' finishes: the look's, where the product gives
    // none of its own for a face group.
    void finish(int member, scene::Finish look, const scene::Product::Finishes& own);

    // Unbinds the vertex array and the program after a tile's draws.
    void finish();

    void release();

private:
    void pointAttributes();
    GLuint clearTexture();

    // How much of the light a clear case takes, of 255, and a clear film.
    static constexpr std::uint8_t kClearAlpha = 28, kFilmAlpha = 5;
    GLuint clear_ = 0;

    const GlFunctions& gl_;
    BoxMaterials materials_;
    GLuint program_ = 0, vao_ = 0, vbo_ = 0;
    struct Dress {
        GLuint wall = 0, pages = 0;
        std::optional<scene::Colour> wallColour, paperColour;
        scene::Colour under{}; // what the pictures lie on: the walls' colour
        // Under a physical look: the front's, back's, spine's and walls' finishes.
        std::array<scene::Finish, 4> finishes{scene::Finish::Gloss, scene::Finish::Gloss,
                                              scene::Finish::Gloss, scene::Finish::Gloss};
    };
    std::vector<Dress> dresses_ = std::vector<Dress>(1);
    GLint boxToClip_ = -1, picture_ = -1, opacity_ = -1;
};

} // namespace render
