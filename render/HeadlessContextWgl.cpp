/*
 * Gets an OpenGL 3.3 core context on Windows in two stages: a hidden window is given a pixel
 * format, a temporary context is made current to look up wglCreateContextAttribsARB, and the real
 * context then takes its place on the same device context. State is filled step by step, so its
 * destructor can clean up after a throw in the constructor.
 */
#include "HeadlessContext.h"

#include "RenderError.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace render {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw RenderError("No OpenGL 3.3 context: " + what +
                      ". The graphics driver must offer OpenGL 3.3 or later.");
}

// From WGL_ARB_create_context and WGL_ARB_create_context_profile.
constexpr int kContextMajorVersion = 0x2091;
constexpr int kContextMinorVersion = 0x2092;
constexpr int kContextProfileMask = 0x9126;
constexpr int kContextCoreProfileBit = 0x0001;
using CreateContextAttribs = HGLRC(WINAPI*)(HDC, HGLRC, const int*);

const wchar_t kWindowClass[] = L"VeltranoHeadlessGL";

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    return ::DefWindowProcW(window, message, w, l);
}

void registerWindowClass() {
    // The static runs its initialiser once per process, even with several threads arriving
    // together. The answer is remembered, so after a failure later calls fail too, without another
    // try.
    static const bool registered = [] {
        WNDCLASSW wc{};
        // Gives each window a device context of its own for life, which lets State keep dc and
        // never release it separately.
        wc.style = CS_OWNDC;
        wc.lpfnWndProc = windowProcedure;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = kWindowClass;
        return ::RegisterClassW(&wc) != 0;
    }();
    if (!registered) fail("no window class");
}

} // namespace

// WGL gives contexts only for a window's device context: each context has a hidden window of
// its own, never shown, and draws into its own framebuffers as on Linux.
struct HeadlessContext::State {
    HWND window = nullptr;
    HDC dc = nullptr;
    HGLRC context = nullptr;

    // The context goes before the window whose device context it uses. DestroyWindow works only on
    // the thread that created the window, so the object must be destroyed there.
    ~State() {
        if (context) {
            if (::wglGetCurrentContext() == context) ::wglMakeCurrent(nullptr, nullptr);
            ::wglDeleteContext(context);
        }
        if (window) ::DestroyWindow(window);
    }
};

HeadlessContext::HeadlessContext() : d(std::make_unique<State>()) {
    registerWindowClass();
    d->window = ::CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPEDWINDOW, 0, 0, 16, 16, nullptr,
                                  nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (!d->window) fail("no window for the context");
    d->dc = ::GetDC(d->window);
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    pfd.cAlphaBits = 8;
    pfd.iLayerType = PFD_MAIN_PLANE;
    const int format = ::ChoosePixelFormat(d->dc, &pfd);
    // The format must be set before a context is created, and a window accepts one only once, so
    // both contexts share it.
    if (format == 0 || !::SetPixelFormat(d->dc, format, &pfd)) fail("no OpenGL pixel format");

    // A first, old-style context only to reach wglCreateContextAttribsARB.
    const HGLRC legacy = ::wglCreateContext(d->dc);
    if (!legacy || !::wglMakeCurrent(d->dc, legacy)) {
        // State does not hold the temporary context, so it is deleted by hand before the throw.
        if (legacy) ::wglDeleteContext(legacy);
        fail("no OpenGL context");
    }
    // Needs the temporary context still current, as wglGetProcAddress finds nothing without one.
    const auto create = reinterpret_cast<CreateContextAttribs>(
        reinterpret_cast<void*>(::wglGetProcAddress("wglCreateContextAttribsARB")));
    const int attribs[] = {kContextMajorVersion,   3, kContextMinorVersion, 3, kContextProfileMask,
                           kContextCoreProfileBit, 0};
    d->context = create ? create(d->dc, nullptr, attribs) : nullptr;
    ::wglMakeCurrent(nullptr, nullptr);
    ::wglDeleteContext(legacy);
    if (!d->context) fail("the driver refused an OpenGL 3.3 core context");
    if (!::wglMakeCurrent(d->dc, d->context)) fail("the context cannot be made current");
}

HeadlessContext::~HeadlessContext() = default;

void HeadlessContext::makeCurrent() {
    if (!tryMakeCurrent()) {
        throw RenderError("The renderer's OpenGL context cannot be made current");
    }
}

bool HeadlessContext::tryMakeCurrent() noexcept {
    if (::wglGetCurrentContext() == d->context) return true;
    return ::wglMakeCurrent(d->dc, d->context) == TRUE;
}

void* HeadlessContext::getProcAddress(const char* name) {
    // wglGetProcAddress answers only what came after OpenGL 1.1; the rest is opengl32's own.
    void* p = reinterpret_cast<void*>(::wglGetProcAddress(name));
    const auto v = reinterpret_cast<std::intptr_t>(p);
    // Some drivers signal failure with 1, 2, 3 or -1 rather than null. For glFinish, which dates
    // from OpenGL 1.0, the first lookup fails and the address comes from opengl32.dll.
    if (v == 0 || v == 1 || v == 2 || v == 3 || v == -1) {
        static const HMODULE gl = ::LoadLibraryW(L"opengl32.dll");
        p = reinterpret_cast<void*>(::GetProcAddress(gl, name));
    }
    return p;
}

} // namespace render
