/*
 * Finds windows by exact title and asks one to close, each call over its own connection. Window
 * ids belong to the server, so one found earlier still serves a later call. Without a display the
 * search comes back empty and the request is dropped.
 */
#include "XWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

struct DisplayHandle {
    Display* d = XOpenDisplay(nullptr);
    ~DisplayHandle() {
        if (d) XCloseDisplay(d);
    }
};

// Visits the whole tree, parent before children, since a reparenting window manager nests client
// windows inside its frames.
void collect(Display* d, Window w, const std::string& title, std::vector<unsigned long>& out) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        if (title == name) out.push_back(w);
        XFree(name);
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n; ++i)
            collect(d, children[i], title, out);
        if (children) XFree(children);
    }
}

} // namespace

std::vector<unsigned long> findWindowsTitled(const std::string& title) {
    std::vector<unsigned long> out;
    DisplayHandle h;
    if (h.d) collect(h.d, DefaultRootWindow(h.d), title, out);
    return out;
}

void requestClose(unsigned long window) {
    DisplayHandle h;
    if (!h.d) return;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(h.d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(h.d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty mask the event goes to the client that created the window, whatever events it
    // selected.
    XSendEvent(h.d, window, False, NoEventMask, &ev);
    XFlush(h.d);
}
