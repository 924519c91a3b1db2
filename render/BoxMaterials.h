#pragma once

#include "GlFunctions.h"

#include <array>
#include <cstddef>
#include <vector>

namespace render {

// The box's pictures as mipmapped textures: 0 the front's (the main picture), 1 the walls' (the
// side), 2 the back's own, 3 and 4 the front's foil and spot-gloss masks; a set's further
// products have theirs from kPerProduct on, as many each. Each keeps
// its memory while its size stays the same. The owner deletes them with release() while its
// context is current.
class BoxMaterials {
public:
    explicit BoxMaterials(const GlFunctions& gl) : gl_(gl) {}
    BoxMaterials(const BoxMaterials&) = delete;
    BoxMaterials& operator=(const BoxMaterials&) = delete;

    // What the context offers, before the first picture: immutable storage, and the greatest
    // anisotropy to sample with (none when at most 1).
    void setCapabilities(bool textureStorage, float maxAnisotropy);

    // Makes picture index w x h with all its mip levels and leaves it bound to GL_TEXTURE_2D,
    // for the caller to fill; throws RenderError when there is not the memory, leaving the
    // picture as it was.
    void allocate(int index, int w, int h);

    // Leaves picture index a single clear pixel, giving back its memory.
    void blank(int index);
    void blankAll();

    // Keeps the pictures of that many products (at least one), blank where new, the rest
    // deleted.
    void keepProducts(int products);
    int products() const { return static_cast<int>(textures_.size()) / kPerProduct; }
    static constexpr int kPerProduct = 5;

    GLuint texture(int index) const { return textures_[static_cast<std::size_t>(index)]; }
    float maxAnisotropy() const { return maxAnisotropy_; }

    // Their bytes with all mip levels, as their sizes give them.
    std::size_t heldBytes() const;

    void release();

private:
    const GlFunctions& gl_;
    std::vector<GLuint> textures_ = std::vector<GLuint>(kPerProduct, 0);
    std::vector<std::array<int, 2>> size_ = std::vector<std::array<int, 2>>(kPerProduct);
    bool textureStorage_ = false; // glTexStorage2D may be called
    float maxAnisotropy_ = 0;
};

} // namespace render
