#pragma once
// The tests' own view of the X server, on a connection of their own, as another client would
// see the library's windows: tree, geometry, map state and the properties a window manager
// reads. Also host windows for the tests to parent display windows to.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <string>
#include <vector>

namespace zolvo::display_test {

struct Geometry {
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
};

class XProbe {
public:
    // A busy server refuses new connections for a moment; a few tries get through.
    XProbe() {
        for (int attempt = 0; attempt < 40 && !display; ++attempt) {
            display = XOpenDisplay(nullptr);
            if (!display) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~XProbe() {
        if (display) XCloseDisplay(display);
    }
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;

    bool Connected() const { return display != nullptr; }
    Display* Dpy() const { return display; }
    Window Root() const { return DefaultRootWindow(display); }
    Atom AtomOf(const char* name) const { return XInternAtom(display, name, False); }

    // A window of the test's own, mapped, as a host's main window.
    Window CreateHostWindow(const char* title, int x, int y, unsigned width, unsigned height) {
        Window w = XCreateSimpleWindow(display, Root(), x, y, width, height, 0, 0, 0);
        XStoreName(display, w, title);
        XMapWindow(display, w);
        XSync(display, False);
        return w;
    }
    void Destroy(Window w) {
        XDestroyWindow(display, w);
        XSync(display, False);
    }

    Window ParentOf(Window w) const {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        XQueryTree(display, w, &root, &parent, &children, &count);
        if (children) XFree(children);
        return parent;
    }
    // Bottom to top.
    std::vector<Window> ChildrenOf(Window w) const {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        std::vector<Window> result;
        if (XQueryTree(display, w, &root, &parent, &children, &count) && children) {
            result.assign(children, children + count);
            XFree(children);
        }
        return result;
    }
    // Position relative to the parent, client size.
    Geometry GeometryOf(Window w) const {
        Window root = 0;
        Geometry g;
        unsigned border = 0, depth = 0;
        XGetGeometry(display, w, &root, &g.x, &g.y, &g.width, &g.height, &border, &depth);
        return g;
    }
    int MapState(Window w) const {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, w, &attributes);
        return attributes.map_state;
    }
    std::string Title(Window w) const {
        char* name = nullptr;
        std::string title;
        if (XFetchName(display, w, &name) && name) {
            title = name;
            XFree(name);
        }
        return title;
    }
    std::pair<std::string, std::string> Class(Window w) const {
        XClassHint hint{};
        std::pair<std::string, std::string> result;
        if (XGetClassHint(display, w, &hint)) {
            result = {hint.res_name, hint.res_class};
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        return result;
    }
    Window TransientFor(Window w) const {
        Window owner = 0;
        return XGetTransientForHint(display, w, &owner) ? owner : 0;
    }
    // A 32-bit property's items.
    std::vector<unsigned long> Longs(Window w, const char* property) const {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> values;
        if (XGetWindowProperty(display, w, AtomOf(property), 0, 64, False, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success &&
            data && format == 32) {
            const auto* items = reinterpret_cast<unsigned long*>(data);
            values.assign(items, items + count);
        }
        if (data) XFree(data);
        return values;
    }
    bool HasState(Window w, const char* state) const {
        const Atom wanted = AtomOf(state);
        for (unsigned long a : Longs(w, "_NET_WM_STATE"))
            if (a == wanted) return true;
        return false;
    }
    // Motif hints: flags, functions, decorations.
    std::vector<unsigned long> MotifHints(Window w) const { return Longs(w, "_MOTIF_WM_HINTS"); }

    // What the server shows of a mapped window: 0xRRGGBB at (x, y) from the top left.
    uint32_t PixelAt(Window w, int x, int y) const {
        XImage* image = XGetImage(display, w, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0xFFFFFFFFu;
        const auto pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0) & 0xFFFFFF);
        XDestroyImage(image);
        return pixel;
    }

    // A close request as a window manager sends it.
    void SendCloseRequest(Window w) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = AtomOf("WM_PROTOCOLS");
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(AtomOf("WM_DELETE_WINDOW"));
        XSendEvent(display, w, False, NoEventMask, &event);
        XSync(display, False);
    }

    void Sync() const { XSync(display, False); }

private:
    Display* display = nullptr;
};

}  // namespace zolvo::display_test
