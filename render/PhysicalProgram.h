#pragma once

#include "Environment.h"
#include "Floor.h"
#include "GlFunctions.h"
#include "Math.h"
#include "SetShadow.h"
#include "Studio.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

namespace scene {
struct Scene;
}

namespace render {

// The product lit physically, by the environment all round it: the glTF metallic-roughness
// model with a clear coat, image-based (the split-sum approximation with multiple-scattering
// compensation, so that a white surface under a white sky stays white at every roughness),
// tone-mapped by the Khronos PBR Neutral operator, which keeps a cover's colours where a face
// is lit to them. Draws the box's vertices (LitVertex) as LitProgram does, with the same
// reflection fade. The owner deletes it with release() while its context is current.
class PhysicalProgram {
public:
    explicit PhysicalProgram(const GlFunctions& gl) : gl_(gl) {}
    PhysicalProgram(const PhysicalProgram&) = delete;
    PhysicalProgram& operator=(const PhysicalProgram&) = delete;

    // Makes the program and the split-sum table, once; throws RenderError when the driver
    // cannot.
    void build();

    // Once a render: the environment the studio names, prefiltered and on its textures (kept
    // while the next render names the same one).
    // A studio that names an environment file (scene::Studio::environmentFile) is lit by the
    // map last given to setEnvironment; RenderError when none was.
    void prepare(const scene::Studio& studio);

    // The decoded map of the environment file the next studios name. Each map is prefiltered
    // once: the last few are kept by their content, so that a batch of shots in one
    // environment, or going back and forth between a few, does not prefilter again.
    void setEnvironment(std::shared_ptr<const RadianceMap> map);

    // As LitProgram::use: fadeStart > 0 draws the reflection, its directions mirrored back into
    // the world the environment lights.
    void use(const scene::Scene& s, const scene::Floor& floor, const scene::Mat4& toClip,
             const scene::Mat4& toWorld, float fadeStart);

    // As LitProgram::shadowFrom: the environment's key held back where another product of the
    // set stands in its way.
    void shadowFrom(const SetShadow* shadow);

    void release();

private:
    const GlFunctions& gl_;
    GLuint program_ = 0;
    GLuint environment_ = 0, table_ = 0, irradiance_ = 0;
    // What the textures hold: a built-in studio, or a map by its content's digest.
    struct Prepared {
        bool own = false;
        scene::Surround builtIn = scene::Surround::Softbox;
        std::uint64_t digest = 0;
        friend bool operator==(const Prepared&, const Prepared&) = default;
    };
    std::optional<Prepared> prepared_;
    std::shared_ptr<const RadianceMap> own_;
    std::uint64_t ownDigest_ = 0;
    std::deque<std::pair<std::uint64_t, PrefilteredEnvironment>> ownPrefiltered_;
    std::array<std::optional<PrefilteredEnvironment>, 4> builtIns_; // by BuiltInStudio
    PrefilteredEnvironment env_;
    int levels_ = 1;
    struct {
        GLint boxToClip, boxToWorld, picture, opacity, eye, environment, table, levels, envA, envU,
            envD, mirror0, mirror1, mirror2, exposure, cover, paper, floorUp, floorLevel, fadeDepth,
            fadeStart, shadowed, shadowMap, worldToMap, foil, spotGloss, foilMaterial,
            spotGlossMaterial;
        GLint irradiance;
    } u_{};
};

} // namespace render
