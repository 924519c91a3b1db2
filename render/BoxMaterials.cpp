/*
 * Keeps the GL textures of the box materials in numbered slots, kPerProduct of them for each
 * product. textures_ and size_ run in parallel: a slot's texture name and the size of its top
 * level. allocate gives a slot storage of a wanted size and leaves its texture bound, ready for an
 * upload; blank builds on that to put one transparent pixel there. keepProducts fits the number of
 * slots to the products, and release deletes the textures. All but setCapabilities and heldBytes
 * make GL calls and need the context current.
 */
#include "BoxMaterials.h"

#include "Mipmap.h"
#include "RenderError.h"
#include "RenderTargets.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace render {
namespace {

constexpr GLenum kTextureMaxAnisotropy = 0x84FE;

} // namespace

// Affects only textures created afterwards; a slot reused at the same size keeps the storage and
// filtering it was made with.
void BoxMaterials::setCapabilities(bool textureStorage, float maxAnisotropy) {
    textureStorage_ = textureStorage;
    maxAnisotropy_ = maxAnisotropy;
}

// Immutable storage for all levels at once: adding levels one by one made llvmpipe reallocate
// and copy the whole texture, and fresh memory is slow on these machines.
void BoxMaterials::allocate(int at, int w, int h) {
    const auto index = static_cast<std::size_t>(at);
    if (index >= textures_.size()) {
        textures_.resize(index + 1, 0);
        size_.resize(index + 1);
    }
    // Same size: the storage is reused and still holds the old picture until the caller uploads
    // over it.
    if (textures_[index] && size_[index][0] == w && size_[index][1] == h) {
        gl_.BindTexture(GL_TEXTURE_2D, textures_[index]);
        return;
    }
    // The old texture stays until the new one has its memory: a refused picture leaves the
    // material as it was.
    GLuint fresh = 0;
    gl_.GenTextures(1, &fresh);
    gl_.BindTexture(GL_TEXTURE_2D, fresh);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    if (maxAnisotropy_ > 1) {
        gl_.TexParameterf(GL_TEXTURE_2D, kTextureMaxAnisotropy, maxAnisotropy_);
    }
    // Clears errors left by earlier calls, so that the check after the allocation sees only its
    // own.
    drainGlErrors(gl_);
    const int levels = mipLevelCount(w, h);
    if (textureStorage_) {
        gl_.TexStorage2D(GL_TEXTURE_2D, levels, GL_RGBA8, w, h);
    } else {
        // Limits sampling to the levels defined below; TexStorage2D fixes that range by itself.
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
        for (int level = 0, lw = w, lh = h; level < levels; ++level) {
            gl_.TexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, lw, lh, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                           nullptr);
            // Halves rounding down, never below 1: 5 x 3 is followed by 2 x 1, then 1 x 1.
            lw = std::max(1, lw / 2);
            lh = std::max(1, lh / 2);
        }
    }
    if (drainGlErrors(gl_) != GL_NO_ERROR) {
        gl_.DeleteTextures(1, &fresh);
        drainGlErrors(gl_);
        throw RenderError("There is not enough memory for a picture of " + std::to_string(w) +
                          " x " + std::to_string(h) + " pixels");
    }
    // Only now is the slot changed; everything that can throw for lack of texture memory is behind
    // us.
    if (textures_[index]) gl_.DeleteTextures(1, &textures_[index]);
    textures_[index] = fresh;
    size_[index][0] = w;
    size_[index][1] = h;
}

void BoxMaterials::blank(int index) {
    const std::uint8_t clear[4] = {0, 0, 0, 0};
    allocate(index, 1, 1);
    // Relies on allocate leaving the slot's texture bound, whether it was made anew or reused.
    gl_.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, clear);
}

void BoxMaterials::blankAll() {
    // Swaps each picture for a single pixel, which frees its memory while the slot stays valid to
    // bind.
    for (std::size_t i = 0; i < textures_.size(); ++i)
        blank(static_cast<int>(i));
}

void BoxMaterials::keepProducts(int products) {
    // Zero or fewer products still keep the slots of one.
    const std::size_t count = static_cast<std::size_t>(std::max(1, products)) * kPerProduct;
    for (std::size_t i = count; i < textures_.size(); ++i)
        if (textures_[i]) gl_.DeleteTextures(1, &textures_[i]);
    // Taken before the resize, to tell the slots that existed from those just added.
    const std::size_t had = std::min(count, textures_.size());
    textures_.resize(count, 0);
    size_.resize(count);
    // Fills new and released slots, so that each slot kept has a texture; pictures already there
    // stay.
    for (std::size_t i = 0; i < count; ++i)
        if (i >= had || !textures_[i]) blank(static_cast<int>(i));
}

std::size_t BoxMaterials::heldBytes() const {
    std::size_t n = 0;
    for (const auto& size : size_) {
        // Adds up the mip chain at 4 bytes a pixel: 4 x 2 with three levels is 8 + 2 + 1 pixels,
        // 44 bytes.
        for (int w = size[0], h = size[1], level = mipLevelCount(w, h); level > 0; --level) {
            n += static_cast<std::size_t>(w) * h * 4;
            w = std::max(1, w / 2);
            h = std::max(1, h / 2);
        }
    }
    return n;
}

void BoxMaterials::release() {
    for (GLuint& t : textures_) {
        if (t) gl_.DeleteTextures(1, &t);
        // A zeroed name makes a second release harmless and has allocate create the texture
        // afresh, whatever size is recorded.
        t = 0;
    }
}

} // namespace render
