#pragma once

#include "BoxMaterials.h"
#include "BoxMesh.h"
#include "GlFunctions.h"
#include "Math.h"

#include <vector>

namespace render {

// A vertex as the box is drawn: the mesh's, with the normal the light needs.
struct LitVertex {
    float x, y, z, u, v, nx, ny, nz;
};

// The box's triangles with normals, faces first, then walls: flat on the faces and the straight
// walls, smooth around a rounded corner, whose flattened points stand for a curve.
std::vector<LitVertex> litVertices(const scene::BoxMesh& mesh);

// Triangles of the box's buffer: a run drawn with the main picture, then one with the side's.
struct BoxTriangles {
    GLint faces = 0;
    GLsizei faceCount = 0;
    GLint walls = 0;
    GLsizei wallCount = 0;
};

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

    // Unbinds the vertex array and the program after a tile's draws.
    void finish();

    void release();

private:
    void pointAttributes();

    const GlFunctions& gl_;
    BoxMaterials materials_;
    GLuint program_ = 0, vao_ = 0, vbo_ = 0;
    GLint boxToClip_ = -1, picture_ = -1, opacity_ = -1;
};

} // namespace render
