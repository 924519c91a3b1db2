#pragma once

#include "Studio.h"

namespace render {

// Roughness, metalness, clear coat and the coat's roughness of each finish, as the glTF
// material and its clearcoat extension take them: uncoated paper scatters, a laminate is a
// smooth clear layer over the print, soft-touch a rough one, a foil a metal tinted by the ink.
struct Material {
    float roughness, metallic, coat, coatRoughness;
};

inline Material materialOf(scene::Finish finish) {
    switch (finish) {
    case scene::Finish::Matte:
        return {0.85f, 0, 0, 0};
    case scene::Finish::Satin:
        return {0.7f, 0, 1, 0.32f};
    case scene::Finish::Gloss:
        return {0.6f, 0, 1, 0.06f};
    case scene::Finish::SoftTouch:
        return {0.8f, 0, 0.8f, 0.55f};
    case scene::Finish::Metallic:
        return {0.28f, 1, 0, 0};
    }
    return {0.85f, 0, 0, 0};
}

} // namespace render
