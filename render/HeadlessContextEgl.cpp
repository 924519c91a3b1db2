/*
 * Opens an OpenGL 3.3 core context without a window: the constructor checks for the surfaceless
 * extension, initialises the shared display, picks a config, then creates the context and makes it
 * current. Display and context go into State as they are obtained, so a throw halfway leaves
 * State's destructor to undo just what was reached. The user count under g_displayMutex ties the
 * instances together, raised in the constructor and lowered by State.
 */
#include "HeadlessContext.h"

#include "RenderError.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <mutex>
#include <string>

namespace render {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw RenderError("No headless OpenGL 3.3 context: " + what +
                      ". Install the Debian packages libegl1, libegl-mesa0 and libgl1-mesa-dri.");
}

// Every context shares the one surfaceless display, and eglTerminate is not counted: the
// display is terminated only when its last user goes, or the others lose their contexts.
std::mutex g_displayMutex;
int g_displayUsers = 0;

} // namespace

// The null handles record how far construction got. Without a display nothing was counted, so the
// destructor returns before it touches g_displayUsers.
struct HeadlessContext::State {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;

    ~State() {
        if (display == EGL_NO_DISPLAY) return;
        if (context != EGL_NO_CONTEXT) {
            // Only this context is let go: another one current on this thread stays current.
            if (eglGetCurrentContext() == context) {
                eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }
            eglDestroyContext(display, context);
        }
        const std::lock_guard lock(g_displayMutex);
        if (--g_displayUsers == 0) eglTerminate(display);
    }
};

HeadlessContext::HeadlessContext() : d(std::make_unique<State>()) {
    const char* clientExts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!clientExts ||
        std::string(clientExts).find("EGL_MESA_platform_surfaceless") == std::string::npos) {
        fail("EGL offers no surfaceless platform");
    }
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) fail("eglGetPlatformDisplayEXT is missing");
    {
        // The lock spans both initialising and counting; otherwise another thread's last release
        // could terminate the display between the two.
        const std::lock_guard lock(g_displayMutex);
        const EGLDisplay display =
            getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0, minor = 0;
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
            fail("EGL could not be initialised");
        }
        // Set together with the count, since the destructor lowers the count exactly when display
        // is set.
        d->display = display;
        ++g_displayUsers;
    }
    // The bound API is per-thread state that decides what eglCreateContext makes; EGL's default is
    // OpenGL ES.
    if (!eglBindAPI(EGL_OPENGL_API)) fail("EGL offers no desktop OpenGL");

    // A surface type of 0 demands no kind of surface. Left out, the attribute would default to
    // requiring window support.
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, 0,
                                    EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(d->display, configAttribs, &config, 1, &count) || count < 1) {
        config = nullptr; // EGL_KHR_no_config_context lets us go on without one
    }
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                     3,
                                     EGL_CONTEXT_MINOR_VERSION,
                                     3,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_NONE};
    d->context = eglCreateContext(d->display, config, EGL_NO_CONTEXT, contextAttribs);
    if (d->context == EGL_NO_CONTEXT) fail("EGL refused an OpenGL 3.3 core context");
    if (!eglMakeCurrent(d->display, EGL_NO_SURFACE, EGL_NO_SURFACE, d->context)) {
        fail("the context cannot be made current without a surface");
    }
}

HeadlessContext::~HeadlessContext() = default;

void HeadlessContext::makeCurrent() {
    if (!tryMakeCurrent()) {
        throw RenderError("The renderer's OpenGL context cannot be made current");
    }
}

bool HeadlessContext::tryMakeCurrent() noexcept {
    if (eglGetCurrentContext() == d->context) return true;
    return eglMakeCurrent(d->display, EGL_NO_SURFACE, EGL_NO_SURFACE, d->context) == EGL_TRUE;
}

void* HeadlessContext::getProcAddress(const char* name) {
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

} // namespace render
