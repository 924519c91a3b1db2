#pragma once

#include <memory>

namespace render {

// An OpenGL 3.3 core context that draws only into its own framebuffers: EGL on Mesa's surfaceless
// platform on Linux (no display server needed), WGL with a hidden window on Windows. Current on the
// creating thread from construction on. Several may live at once, on one thread or on several; each
// is current on at most one thread at a time.
class HeadlessContext {
public:
    // Throws RenderError saying what is missing when no context can be had.
    HeadlessContext();
    ~HeadlessContext();
    HeadlessContext(const HeadlessContext&) = delete;
    HeadlessContext& operator=(const HeadlessContext&) = delete;

    // Makes the context current on the calling thread again, should anything else have taken
    // its place. Throws RenderError.
    void makeCurrent();
    // As makeCurrent, answering false instead of throwing; for destructors.
    bool tryMakeCurrent() noexcept;

    static void* getProcAddress(const char* name);

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace render
