#pragma once

#include "GlFunctions.h"

#include <cstddef>

namespace render {

// GL keeps errors until they are asked for; one left behind would be blamed on the next,
// unrelated check. Answers the first error, leaving none.
GLenum drainGlErrors(const GlFunctions& gl);

// What the renderer draws into: a four-sample colour and depth target, and the single-sample
// image it resolves into for reading back, each kept while its size stays the same, so that
// the window's frames, one after the other at one size, cost no fresh memory. The owner
// deletes them with release() while its context is current.
class RenderTargets {
public:
    static constexpr int kSamples = 4;

    explicit RenderTargets(const GlFunctions& gl) : gl_(gl) {}
    RenderTargets(const RenderTargets&) = delete;
    RenderTargets& operator=(const RenderTargets&) = delete;

    // Makes the multisampled target w x h unless it is already; throws RenderError when the
    // driver cannot, leaving none.
    void ensureMultisampled(int w, int h);
    GLuint multisampled() const { return msFbo_; }

    // As ensureMultisampled, for the single-sample image.
    void ensureResolved(int w, int h);
    GLuint resolved() const { return resolveFbo_; }

    // The w x h pixels at (x, y) of the multisampled target into the resolved image's corner.
    void resolve(int x, int y, int w, int h);

    // Gives their memory back. Deleting them is not enough: the driver keeps the last
    // framebuffer it drew to until another one is drawn to, so tiny ones take their place.
    void giveBack();

    void release();

    // Their bytes as their sizes give them: four samples of colour and of depth a pixel, and
    // the resolved colour.
    std::size_t heldBytes() const;

private:
    void releaseMultisampled();
    void releaseResolved();

    const GlFunctions& gl_;
    GLuint msFbo_ = 0, msColor_ = 0, msDepth_ = 0;
    int msWidth_ = 0, msHeight_ = 0;
    GLuint resolveFbo_ = 0, resolveColor_ = 0;
    int resolveWidth_ = 0, resolveHeight_ = 0;
};

} // namespace render
