/*
 * Keeps two framebuffers, a multisampled one to draw into and a single-sample one to read from,
 * and rebuilds either when another size is asked for. Both must exist before resolve copies
 * between them. The recorded sizes decide whether a target is reused and what heldBytes reports,
 * so they change together with the GL objects.
 */
#include "RenderTargets.h"

#include "RenderError.h"

#include <string>

namespace render {

GLenum drainGlErrors(const GlFunctions& gl) {
    GLenum first = GL_NO_ERROR;
    // Bounded: a lost context may answer an error for ever.
    for (int i = 0; i < 64; ++i) {
        const GLenum e = gl.GetError();
        if (e == GL_NO_ERROR) break;
        if (first == GL_NO_ERROR) first = e;
    }
    return first;
}

namespace {

[[noreturn]] void cannotCreate(int w, int h) {
    throw RenderError("Cannot create a " + std::to_string(w) + " x " + std::to_string(h) +
                      " image for rendering");
}

} // namespace

// Clearing the names and sizes makes a second call harmless and forces the next ensureMultisampled
// to build anew. GL ignores a renderbuffer name of 0, so a half-made pair can go in one call.
void RenderTargets::releaseMultisampled() {
    if (msFbo_) gl_.DeleteFramebuffers(1, &msFbo_);
    const GLuint rbs[2] = {msColor_, msDepth_};
    if (msColor_ || msDepth_) gl_.DeleteRenderbuffers(2, rbs);
    msFbo_ = msColor_ = msDepth_ = 0;
    msWidth_ = msHeight_ = 0;
}

void RenderTargets::releaseResolved() {
    if (resolveFbo_) gl_.DeleteFramebuffers(1, &resolveFbo_);
    if (resolveColor_) gl_.DeleteRenderbuffers(1, &resolveColor_);
    resolveFbo_ = resolveColor_ = 0;
    resolveWidth_ = resolveHeight_ = 0;
}

void RenderTargets::release() {
    releaseMultisampled();
    releaseResolved();
}

void RenderTargets::ensureResolved(int w, int h) {
    // Nothing is bound on this path, while a rebuild leaves the new framebuffer bound, so callers
    // bind it themselves.
    if (resolveFbo_ && w == resolveWidth_ && h == resolveHeight_) return;
    releaseResolved();
    // Older errors are dropped here, or the check below would take them for a failure of this
    // allocation.
    drainGlErrors(gl_);
    gl_.GenFramebuffers(1, &resolveFbo_);
    gl_.GenRenderbuffers(1, &resolveColor_);
    gl_.BindRenderbuffer(GL_RENDERBUFFER, resolveColor_);
    gl_.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    gl_.BindFramebuffer(GL_FRAMEBUFFER, resolveFbo_);
    gl_.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                resolveColor_);
    const GLenum status = gl_.CheckFramebufferStatus(GL_FRAMEBUFFER);
    // Failed storage shows as a GL error, an unusable attachment as an incomplete status, so both
    // are checked. The sizes are recorded only after success.
    if (drainGlErrors(gl_) != GL_NO_ERROR || status != GL_FRAMEBUFFER_COMPLETE) {
        gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
        releaseResolved();
        drainGlErrors(gl_);
        cannotCreate(w, h);
    }
    resolveWidth_ = w;
    resolveHeight_ = h;
}

void RenderTargets::ensureMultisampled(int w, int h) {
    if (msFbo_ && w == msWidth_ && h == msHeight_) return;
    releaseMultisampled();
    drainGlErrors(gl_);
    gl_.GenFramebuffers(1, &msFbo_);
    gl_.GenRenderbuffers(1, &msColor_);
    gl_.GenRenderbuffers(1, &msDepth_);
    gl_.BindRenderbuffer(GL_RENDERBUFFER, msColor_);
    // Colour and depth need the same sample count, or the framebuffer is incomplete.
    gl_.RenderbufferStorageMultisample(GL_RENDERBUFFER, kSamples, GL_RGBA8, w, h);
    gl_.BindRenderbuffer(GL_RENDERBUFFER, msDepth_);
    gl_.RenderbufferStorageMultisample(GL_RENDERBUFFER, kSamples, GL_DEPTH_COMPONENT24, w, h);
    gl_.BindFramebuffer(GL_FRAMEBUFFER, msFbo_);
    gl_.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, msColor_);
    gl_.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, msDepth_);
    const GLenum status = gl_.CheckFramebufferStatus(GL_FRAMEBUFFER);
    if (drainGlErrors(gl_) != GL_NO_ERROR || status != GL_FRAMEBUFFER_COMPLETE) {
        gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
        releaseMultisampled();
        drainGlErrors(gl_);
        cannotCreate(w, h);
    }
    msWidth_ = w;
    msHeight_ = h;
}

// y counts from the bottom, as GL does. Source and destination are equally large, as a
// multisampled blit requires: 200 x 80 at (100, 50) reads up to (300, 130) and lands at (0, 0).
void RenderTargets::resolve(int x, int y, int w, int h) {
    gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, msFbo_);
    gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFbo_);
    gl_.BlitFramebuffer(x, y, x + w, y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

void RenderTargets::giveBack() {
    // Asking for another size deletes the large target first; the clear then counts as drawing to
    // the tiny one.
    ensureMultisampled(1, 1);
    gl_.BindFramebuffer(GL_FRAMEBUFFER, msFbo_);
    gl_.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ensureResolved(1, 1);
    gl_.BindFramebuffer(GL_FRAMEBUFFER, resolveFbo_);
    gl_.Clear(GL_COLOR_BUFFER_BIT);
    gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_.Finish();
    drainGlErrors(gl_);
}

std::size_t RenderTargets::heldBytes() const {
    // Eight bytes a sample: four of colour, and 24-bit depth counted as four. The cast comes first
    // because 16384 x 16384 x 32 bytes would overflow an int.
    return static_cast<std::size_t>(msWidth_) * msHeight_ * kSamples * 8 +
           static_cast<std::size_t>(resolveWidth_) * resolveHeight_ * 4;
}

} // namespace render
