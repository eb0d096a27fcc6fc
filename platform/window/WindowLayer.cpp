/*
 * Keeps a Win32-like window model in step with an X server. Public functions lock one shared
 * Layer, look up the window's record, send Xlib requests and wait for the server's answer. A
 * record takes a new value only after that answer is free of errors, so a failed call leaves the
 * stored state as it was. Registering a class comes first, because that opens the shared
 * connection which choosing a format and creating windows depend on. Title searches can also run
 * earlier, on a temporary connection.
 */
#include "platform/window/WindowLayer.h"

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/window/XConnection.h"
#include "platform/window/XErrors.h"

namespace zolvo::platform::window {

namespace {

// Motif window-manager hints: which functions and decorations a window manager offers.
constexpr unsigned long kMwmHintsFunctions = 1, kMwmHintsDecorations = 2;
constexpr unsigned long kMwmFuncMove = 4, kMwmFuncMinimize = 8;
constexpr unsigned long kMwmDecorBorder = 2, kMwmDecorTitle = 8, kMwmDecorMenu = 16, kMwmDecorMinimize = 32;

// Actions for the first data field of a _NET_WM_STATE client message, sent by RequestStateChange.
constexpr long kNetWmStateRemove = 0, kNetWmStateAdd = 1;

// Indexes into both kAtomNames and Atoms::atom, so the order here and in kAtomNames must be
// identical. The names drop the leading underscore that some of the X names carry.
enum AtomIndex {
    WM_PROTOCOLS,
    WM_DELETE_WINDOW,
    MOTIF_WM_HINTS,
    NET_WM_STATE,
    NET_WM_STATE_ABOVE,
    NET_WM_STATE_SKIP_TASKBAR,
    NET_WM_NAME,
    NET_WM_USER_TIME,
    UTF8_STRING,
    WM_STATE,
    // Must stay last: its value is the length of both arrays.
    kAtomCount
};

constexpr const char* kAtomNames[kAtomCount] = {
    "WM_PROTOCOLS",     "WM_DELETE_WINDOW", "_MOTIF_WM_HINTS", "_NET_WM_STATE", "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_NAME", "_NET_WM_USER_TIME", "UTF8_STRING", "WM_STATE",
};

struct Atoms {
    Atom atom[kAtomCount] = {};
    // Atoms are the server's: the same on every connection to it.
    void Intern(Display* display) {
        // One call interns the whole table. False makes the server create atoms it doesn't have
        // yet, so a name that no client has used before still gets a valid atom.
        XInternAtoms(display, const_cast<char**>(kAtomNames), kAtomCount, False, atom);
    }
    Atom operator[](AtomIndex i) const { return atom[i]; }
};

// Shadow state of one window. Callers change it only after Finish reports success, so it describes
// the last state the server accepted, not the last one requested.
struct WindowRecord {
    std::string class_name;
    uint32_t style = 0;
    uint32_t ex_style = 0;
    WindowHandle parent = 0;  // 0: a child of the root
    // Used for top-level windows at creation: the same creation field becomes either parent or
    // owner, depending on kStyleChild.
    WindowHandle owner = 0;
    bool visible = false;
    // Kept as requested, without the minimum of 1 that Side applies: a width of 0 stays 0 here
    // while X gets 1.
    int32_t x = 0, y = 0, width = 0, height = 0;
    // Created together with the window and belongs to it; DestroyWindow frees it.
    Colormap colormap = 0;
};

// The count goes up in CreateWindowEx and down in DestroyWindow; while it is above 0 the class
// can't be unregistered.
struct ClassEntry {
    bool registered = false;
    int windows = 0;
};

// A side of an X window is at least 1 pixel.
unsigned int Side(int32_t value) { return static_cast<unsigned int>(std::max(value, 1)); }

class Layer {
public:
    // Never destroyed: sessions still open at exit stop their windows during static
    // destruction, after a plain static would already be gone.
    static Layer& Instance() {
        static Layer* layer = new Layer;
        return *layer;
    }

    // Guards every other member. It isn't recursive, and the methods below don't lock it: the
    // public functions do, once each. Calling one of those functions while holding it would
    // deadlock.
    std::mutex mutex;
    std::unique_ptr<XConnection> connection;
    Atoms atoms;
    std::map<std::string, ClassEntry> classes;
    // Keyed by X window id. Pointers to records survive insertions of other windows, but not the
    // erasure of their own.
    std::unordered_map<WindowHandle, WindowRecord> windows;

    // A connection that exists but is lost still yields true here, so callers must ask Usable as
    // well. Atoms are interned once per opened connection, before anything can use them.
    bool Connect() {
        if (connection) return true;
        connection = XConnection::Open();
        if (!connection) return false;
        atoms.Intern(Dpy());
        return true;
    }
    // The connection goes once nothing of the library is left on the server.
    void DisconnectIfUnused() {
        const bool any_class = std::any_of(classes.begin(), classes.end(),
                                           [](const auto& c) { return c.second.registered || c.second.windows; });
        // A lost connection is dropped here too once nothing refers to it, which lets a later
        // class registration open a new one.
        if (!any_class && windows.empty()) connection.reset();
    }
    // Separates never connected (kNoServer) from connected but since gone (kConnectionLost), and
    // records which it was as the last error.
    bool Usable() {
        if (!connection) {
            SetLastError(kNoServer);
            return false;
        }
        if (connection->Lost()) {
            SetLastError(kConnectionLost);
            return false;
        }
        return true;
    }
    // The connection is checked before the handle, so with a lost connection even a known window
    // gives null, with kConnectionLost. The pointer may only be used while the lock is held.
    WindowRecord* Find(WindowHandle window) {
        if (!Usable()) return nullptr;
        auto it = windows.find(window);
        if (it == windows.end()) {
            SetLastError(kNotAWindow);
            return nullptr;
        }
        return &it->second;
    }
    // Needs an open connection; callers go through Usable, Find or their own check of the pointer
    // first.
    Display* Dpy() const { return connection->Handle(); }
    Window Root() const { return static_cast<Window>(connection->Root()); }
    // The round trip that ends every call; true when nothing went wrong.
    bool Finish() { return connection->Sync() == 0; }

    void WriteMotifHints(Window w, uint32_t style) {
        // The fields are flags, functions, decorations, input mode and status. Both flags are set
        // even without a caption, so the zeros that follow mean no functions and no decorations,
        // not manager defaults. Xlib takes format 32 data as an array of long, whatever the size
        // of long.
        unsigned long hints[5] = {kMwmHintsFunctions | kMwmHintsDecorations, 0, 0, 0, 0};
        if (style & kStyleCaption) {
            // With caption, system menu and minimize box this gives functions 4 | 8 = 12 and
            // decorations 2 | 8 | 16 | 32 = 58; with the caption alone, 4 and 2 | 8 = 10.
            hints[1] = kMwmFuncMove | ((style & kStyleMinimizeBox) ? kMwmFuncMinimize : 0);
            hints[2] = kMwmDecorBorder | kMwmDecorTitle | ((style & kStyleSysMenu) ? kMwmDecorMenu : 0) |
                       ((style & kStyleMinimizeBox) ? kMwmDecorMinimize : 0);
        }
        // No close function in either case: a display window is closed only with its session.
        XChangeProperty(Dpy(), w, atoms[MOTIF_WM_HINTS], atoms[MOTIF_WM_HINTS], 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(hints), 5);
    }
    // Not resizable by the user; with a caption the client area, not the frame, sits at x, y.
    void WriteSizeHints(Window w, uint32_t style, int32_t width, int32_t height) {
        XSizeHints hints{};
        hints.flags = PMinSize | PMaxSize | USPosition | USSize | PWinGravity;
        // Equal minimum and maximum fix the size, so these hints have to be rewritten whenever the
        // size changes. Side gives them the same lower bound as the real window size.
        hints.min_width = hints.max_width = static_cast<int>(Side(width));
        hints.min_height = hints.max_height = static_cast<int>(Side(height));
        hints.win_gravity = (style & kStyleCaption) ? StaticGravity : NorthWestGravity;
        XSetWMNormalHints(Dpy(), w, &hints);
    }
    // Replaces the whole list; with neither atom it becomes an empty list. A window manager reads
    // this property when the window is mapped, so for a hidden window writing it is enough.
    void WriteState(Window w, uint32_t ex_style) {
        Atom state[2];
        int n = 0;
        if (ex_style & kExStyleTopmost) state[n++] = atoms[NET_WM_STATE_ABOVE];
        // The bit has the opposite sense on X: a window without kExStyleAppWindow is kept off the
        // taskbar.
        if (!(ex_style & kExStyleAppWindow)) state[n++] = atoms[NET_WM_STATE_SKIP_TASKBAR];
        XChangeProperty(Dpy(), w, atoms[NET_WM_STATE], XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(state), n);
    }
    // A mapped top-level window's state belongs to the window manager, which is asked.
    void RequestStateChange(Window w, const WindowRecord& record, uint32_t old_ex_style, uint32_t ex_style) {
        // Hidden windows are covered by the property, and child windows aren't managed by the
        // window manager.
        if (!record.visible || record.parent != 0) return;
        auto send = [&](Atom property, bool add) {
            // Zeroed, so data.l[2], a possible second property, stays empty: each message changes
            // one state.
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = w;
            event.xclient.message_type = atoms[NET_WM_STATE];
            event.xclient.format = 32;
            event.xclient.data.l[0] = add ? kNetWmStateAdd : kNetWmStateRemove;
            event.xclient.data.l[1] = static_cast<long>(property);
            // Source indication: 1 marks the request as coming from a normal application.
            event.xclient.data.l[3] = 1;
            // Sent to the root with the substructure masks, because that is where a window manager
            // listens for such requests.
            XSendEvent(Dpy(), Root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        };
        // The XOR picks out the bits that changed. Going from 0x8 to 0x40000 changes both: ABOVE
        // is removed since topmost was cleared, and SKIP_TASKBAR is removed since the taskbar bit
        // was set.
        if ((old_ex_style ^ ex_style) & kExStyleTopmost) send(atoms[NET_WM_STATE_ABOVE], ex_style & kExStyleTopmost);
        if ((old_ex_style ^ ex_style) & kExStyleAppWindow)
            send(atoms[NET_WM_STATE_SKIP_TASKBAR], !(ex_style & kExStyleAppWindow));
    }
    // The record must still hold the old word, since the difference to it decides which messages
    // go out. Callers store the new word after Finish.
    void ChangeExStyle(Window w, WindowRecord& record, uint32_t ex_style) {
        WriteState(w, ex_style);
        RequestStateChange(w, record, record.ex_style, ex_style);
    }
};

// Writes both the old WM_NAME and the UTF-8 _NET_WM_NAME, the two places TitleOf looks.
void WriteTitle(Layer& layer, Window w, const std::string& title) {
    XStoreName(layer.Dpy(), w, title.c_str());
    XChangeProperty(layer.Dpy(), w, layer.atoms[NET_WM_NAME], layer.atoms[UTF8_STRING], 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
}

void WriteClass(Layer& layer, Window w, const std::string& class_name) {
    XClassHint hint;
    hint.res_name = const_cast<char*>(class_name.c_str());
    hint.res_class = const_cast<char*>(class_name.c_str());
    XSetClassHint(layer.Dpy(), w, &hint);
}

// Its _NET_WM_NAME, else its WM_NAME; empty when it has neither or is gone.
std::string TitleOf(Display* display, Window w, Atom net_wm_name, Atom utf8) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length counts 32-bit units, so at most 4096 bytes are read. If the property has a type
    // other than UTF8_STRING, the call still succeeds but delivers no items; the type check then
    // sends such windows on to WM_NAME.
    if (XGetWindowProperty(display, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data && type == utf8 && format == 8) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    if (data) XFree(data);
    char* name = nullptr;
    if (XFetchName(display, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

bool HasProperty(Display* display, Window w, Atom property) {
    int count = 0;
    // Null when the window has no properties or no longer exists; both count as not found.
    Atom* list = XListProperties(display, w, &count);
    const bool found = list && std::find(list, list + count, property) != list + count;
    if (list) XFree(list);
    return found;
}

// Copies the list so that Xlib's memory can be freed here. Empty when there are no children or the
// window vanished.
std::vector<Window> ChildrenOf(Display* display, Window w) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;
    if (XQueryTree(display, w, &root, &parent, &children, &count) && children) {
        result.assign(children, children + count);
        XFree(children);
    }
    return result;
}

}  // namespace

bool RegisterWindowClass(const std::string& name) {
    Layer& layer = Layer::Instance();
    std::lock_guard lock(layer.mutex);
    auto existing = layer.classes.find(name);
    // Tested before connecting, so a duplicate name fails with kClassExists whatever the state of
    // the connection.
    if (existing != layer.classes.end() && existing->second.registered) {
        SetLastError(kClassExists);
        return false;
    }
    // Connect accepts a lost connection that is still held, and Usable then rejects it. The
    // clean-up below drops it if no class or window remains, so the next attempt can connect
    // afresh.
    if (!layer.Connect() || !layer.Usable()) {
        layer.DisconnectIfUnused();
        return false;
    }
    // The entry is added only once the connection works, so a failed registration leaves nothing
    // behind.
    layer.classes[name].registered = true;
    return true;
}

bool UnregisterWindowClass(const std::string& name) {
    Layer& layer = Layer::Instance();
    std::lock_guard lock(layer.mutex);
    auto it = layer.classes.find(name);
    if (it == layer.classes.end() || !it->second.registered) {
        SetLastError(kClassUnknown);
        return false;
    }
    if (it->second.windows > 0) {
        SetLastError(kClassInUse);
        return false;
    }
    layer.classes.erase(it);
    // Removing the last class closes the shared connection, provided no window is left.
    layer.DisconnectIfUnused();
    return true;
}

bool ChoosePixelFormat(const PixelFormatRequest& request, PixelFormat& format) {
    Layer& layer = Layer::Instance();
    std::lock_guard lock(layer.mutex);
    // Doesn't connect by itself: without a registered class this fails with kNoServer.
    if (!layer.Usable()) return false;
    // Splits the colour depth evenly over red, green and blue: 24 bits ask for at least 8 each, 16
    // bits for at least 5.
    const int channel = request.colour_bits / 3;
    const int attributes[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE,
                              GLX_RGBA_BIT, GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR, GLX_RED_SIZE, channel,
                              GLX_GREEN_SIZE, channel, GLX_BLUE_SIZE, channel, GLX_DEPTH_SIZE, request.depth_bits,
                              GLX_DOUBLEBUFFER, request.double_buffer ? True : False, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(layer.Dpy(), layer.connection->Screen(), attributes, &count);
    bool found = false;
    // GLX returns the matches sorted by its own order of preference, so the first is taken.
    // `format` is written only when both ids are known, and stays untouched on failure.
    if (configs && count > 0) {
        int id = 0;
        XVisualInfo* visual = glXGetVisualFromFBConfig(layer.Dpy(), configs[0]);
        if (visual && glXGetFBConfigAttrib(layer.Dpy(), configs[0], GLX_FBCONFIG_ID, &id) == Success) {
            format.fbconfig_id = static_cast<uint64_t>(id);
            format.visual_id = visual->visualid;
            found = true;
        }
        if (visual) XFree(visual);
    }
    if (configs) XFree(configs);
    if (!found) SetLastError(kNoPixelFormat);
    return found;
}

WindowHandle CreateWindowEx(const WindowCreation& creation) {
    Layer& layer = Layer::Instance();
    std::lock_guard lock(layer.mutex);
    if (!layer.Usable()) return 0;
    auto cls = layer.classes.find(creation.class_name);
    if (cls == layer.classes.end() || !cls->second.registered) {
        SetLastError(kClassUnknown);
        return 0;
    }
    Display* display = layer.Dpy();
    XVisualInfo pattern{};
    // The visual picked by ChoosePixelFormat; an id the server doesn't know ends in
    // kNoPixelFormat.
    pattern.visualid = creation.format.visual_id;
    int count = 0;
    XVisualInfo* visual = XGetVisualInfo(display, VisualIDMask, &pattern, &count);
    if (!visual) {
        SetLastError(kNoPixelFormat);
        return 0;
    }
    // Both conditions are needed: the child style without a parent gives a top-level window, and a
    // parent without the child style becomes the owner.
    const bool child = (creation.style & kStyleChild) && creation.parent != 0;
    const Window x_parent = child ? static_cast<Window>(creation.parent) : layer.Root();

    XSetWindowAttributes attributes{};
    // X requires the colormap to match the window's visual, which may differ from the root's, so
    // each window gets its own.
    attributes.colormap = XCreateColormap(display, layer.Root(), visual->visual, AllocNone);
    // Set explicitly, because the default copies the parent's border, which X rejects when the
    // depths differ.
    attributes.border_pixel = 0;
    attributes.background_pixmap = None;  // the server never paints over what was rendered
    attributes.event_mask = 0;
    const Window w = XCreateWindow(display, x_parent, creation.x, creation.y, Side(creation.width),
                                   Side(creation.height), 0, visual->depth, InputOutput, visual->visual,
                                   CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &attributes);
    XFree(visual);
    WriteTitle(layer, w, creation.title);
    WriteClass(layer, w, creation.class_name);
    // Announcing this protocol makes the window manager send a close message instead of cutting
    // the client's connection, which all windows share.
    Atom protocols[] = {layer.atoms[WM_DELETE_WINDOW]};
    XSetWMProtocols(display, w, protocols, 1);
    layer.WriteMotifHints(w, creation.style);
    layer.WriteSizeHints(w, creation.style, creation.width, creation.height);
    layer.WriteState(w, creation.ex_style);
    if (!child && creation.parent != 0) XSetTransientForHint(display, w, static_cast<Window>(creation.parent));
    // XCreateWindow hands out an id before the server has judged the request, so only this round
    // trip shows whether the window exists.
    if (!layer.Finish()) {
        // Saved so that the error of the creation, not anything from the clean-up, is what the
        // caller sees. The clean-up may name things the server never created; Discard drops the
        // errors from that.
        const uint32_t error = GetLastError();
        XDestroyWindow(display, w);
        XFreeColormap(display, attributes.colormap);
        layer.connection->Discard();
        SetLastError(error);
        return 0;
    }
    WindowRecord record;
    record.class_name = creation.class_name;
    record.style = creation.style;
    record.ex_style = creation.ex_style;
    record.parent = child ? creation.parent : 0;
    record.owner = child ? 0 : creation.parent;
    record.x = creation.x;
    record.y = creation.y;
    record.width = creation.width;
    record.height = creation.height;
    record.colormap = attributes.colormap;
    layer.windows.emplace(w, record);
    // The iterator is still valid: the lock has been held since the lookup and `classes` hasn't
    // changed.
    ++cls->second.windows;
    return w;
}

bool DestroyWindow(WindowHandle window) {
    Layer& layer = Layer::Instance();
    std::lock_guard lock(layer.mutex);
    // Looks in the map directly instead of using Find, so that a window can still be given up
    // after the connection is lost. Only the X requests are skipped then.
    auto it = layer.windows.find(window);
    if (it == layer.windows.end()) {
        SetLastError(kNotAWindow);
        return false;
    }
    if (layer.connection && !layer.connection->Lost()) {
        XDestroyWindow(layer.Dpy(), static_cast<Window>(window));
        XFreeColormap(layer.Dpy(), it->second.colormap);
        // The server may have destroyed it already, with a host window it was the child of.
        layer.connection->Discard();
    }
    // Must come before the erase, which destroys the class name used here.
    --layer.classes[it->second.class_name].windows;
    layer.windows.erase(it);
    layer.DisconnectIfUnused();
    return true;
}

bool IsWindow(WindowHandle window) {
    Layer& layer = Layer::Instance();
    std::lock_guard lock(layer.mutex);
    // Asks the records, not the server: a window that X destroyed along with its host parent still
    // counts until DestroyWindow is called.
    return layer.windows.count(window) != 0;
}

uint32_t GetWindowLong(WindowHandle window, StyleWord word) {
    Layer& layer = Layer::Instance();
    std::lock_guard lock(layer.mutex);
    auto it = layer.windows.find(window);
    if (it == layer.windows.end()) {
        SetLastError(kNotAWindow);
        return 0;
    }
    return word == StyleWord::Style ? it->second.style : it->second.ex_style;
}

uint32_t SetWindowLong(WindowHandle window, StyleWord word, uint32_t value) {
    Layer& layer = Layer::Instance();
    std::lock_guard lock(layer.mutex);
    WindowRecord* record = layer.Find(window);
    if (!record) return 0;
    const auto w = static_cast<Window>(window);
    // Only the caption, system menu and minimize bits have an effect on X here. Other style bits
    // are just stored; changing kStyleChild doesn't reparent, which is SetParent's job.
    if (word == StyleWord::Style) {
        layer.WriteMotifHints(w, value);
        layer.WriteSizeHints(w, value, record->width, record->height);
    } else {
        layer.ChangeExStyle(w, *record, value);
    }
    // On failure the stored word keeps its old value.
    if (!layer.Finish()) return 0;
    uint32_t& stored = word == StyleWord::Style ? record->style : record->ex_style;
    const uint32_t previous = stored;
    stored = value;
    // The previous word may be 0, so a cleared last error is what tells success from failure.
    SetLastError(0);
    return previous;
}

WindowHandle SetOwner(WindowHandle window, WindowHandle owner) {
    Layer& layer = Layer::Instance();
    std::lock_guard lock(layer.mutex);
    WindowRecord* record = layer.Find(window);
    if (!record) return 0;
    const auto w = static_cast<Window>(window);
    if (owner != 0)
        XSetTransientForHint(layer.Dpy(), w, static_cast<Window>(owner));
    else
        XDeleteProperty(layer.Dpy(), w, XA_WM_TRANSIENT_FOR);
    if (!layer.Finish()) return 0;
    // Stored after the round trip, so a refused change leaves the old owner on record.
    const WindowHandle previous = std::exchange(record->owner, owner);
    SetLastError(0);
    return previous;
}

WindowHandle SetParent(WindowHandle window, WindowHandle parent) {
    Layer& layer = Layer::Instance();
    std::lock_guard lock(layer.mutex);
    WindowRecord* record = layer.Find(window);
    if (!record) return 0;
    const auto w = static_cast<Window>(window);
    // A managed top-level window is withdrawn before it leaves the root (ICCCM).
    if (record->visible && record->parent == 0) XWithdrawWindow(layer.Dpy(), w, layer.connection->Screen());
    // The recorded position is reused, now relative to the new parent.
    XReparentWindow(layer.Dpy(), w, parent != 0 ? static_cast<Window>(parent) : layer.Root(), record->x, record->y);
    // Undoes the withdrawal above; for a window that is still mapped it changes nothing.
    if (record->visible) XMapWindow(layer.Dpy(), w);
    if (!layer.Finish()) return 0;
    const WindowHandle previous = std::exchange(record->parent, parent);
    SetLastError(0);
    return previous;
}

namespace {

// Moves (when `position` is given) and resizes; without a position the window keeps its place.
bool Reshape(WindowHandle window, const int32_t* position, int32_t width, int32_t height) {
    Layer& layer = Layer::Instance();
    std::lock_guard lock(layer.mutex);
    WindowRecord* record = layer.Find(window);
    if (!record) return false;
    const auto w = static_cast<Window>(window);
    // Sent before the resize: the old hints pin the old size, and a window manager that honours
    // them could refuse the new one.
    layer.WriteSizeHints(w, record->style, width, height);
    if (position)
        XMoveResizeWindow(layer.Dpy(), w, position[0], position[1], Side(width), Side(height));
    else
        XResizeWindow(layer.Dpy(), w, Side(width), Side(height));
    // Position and size are recorded together or not at all.
    if (!layer.Finish()) return false;
    if (position) {
        record->x = position[0];
        record->y = position[1];
    }
    record->width = width;
    record->height = height;
    return true;
}

}  // namespace

bool MoveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height) {
    const int32_t position[2] = {x, y};
    return Reshape(window, position, width, height);
}

bool ResizeWindow(WindowHandle window, int32_t width, int32_t height) {
    return Reshape(window, nullptr, width, height);
}

void ShowWindow(WindowHandle window, ShowCommand command) {
    Layer& layer = Layer::Instance();
    std::lock_guard lock(layer.mutex);
    WindowRecord* record = layer.Find(window);
    if (!record) return;
    const auto w = static_cast<Window>(window);
    if (command == ShowCommand::ShowNoActivate) {
        // Only top-level windows get this, and it has to be set before mapping, when the window
        // manager decides about focus.
        if (record->parent == 0) {
            // A user time of 0 asks the window manager not to give the new window the focus.
            const long time = 0;
            XChangeProperty(layer.Dpy(), w, layer.atoms[NET_WM_USER_TIME], XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&time), 1);
        }
        XMapWindow(layer.Dpy(), w);
    } else if (record->parent == 0) {
        // Besides unmapping, this sends the root a synthetic notice, so the window manager lets go
        // of the window even if it was already unmapped, as when iconified.
        XWithdrawWindow(layer.Dpy(), w, layer.connection->Screen());
    } else {
        XUnmapWindow(layer.Dpy(), w);
    }
    // On failure the record keeps the old visibility, which SetParent and RequestStateChange rely
    // on.
    if (layer.Finish()) record->visible = command == ShowCommand::ShowNoActivate;
}

bool SetWindowPos(WindowHandle window, ZOrder order) {
    Layer& layer = Layer::Instance();
    std::lock_guard lock(layer.mutex);
    WindowRecord* record = layer.Find(window);
    if (!record) return false;
    const auto w = static_cast<Window>(window);
    // Changes are made to a copy that reaches the record only after Finish. For example, Bottom
    // turns 0x40008 into 0x40000, and ChangeExStyle then sees the topmost bit go.
    uint32_t ex_style = record->ex_style;
    switch (order) {
        case ZOrder::Top: XRaiseWindow(layer.Dpy(), w); break;
        case ZOrder::Bottom:
            // As on the platform this imitates, a topmost window sent to the bottom is topmost no more.
            XLowerWindow(layer.Dpy(), w);
            ex_style &= ~kExStyleTopmost;
            break;
        case ZOrder::Topmost:
            ex_style |= kExStyleTopmost;
            XRaiseWindow(layer.Dpy(), w);
            break;
        case ZOrder::NotTopmost: ex_style &= ~kExStyleTopmost; break;
    }
    // Top never changes the word, and the other orders may leave it as it was; then only the
    // stacking request, if there is one, is sent.
    if (ex_style != record->ex_style) layer.ChangeExStyle(w, *record, ex_style);
    if (!layer.Finish()) return false;
    record->ex_style = ex_style;
    return true;
}

WindowHandle FindWindowByTitle(const char* title) {
    if (!title) return 0;
    Layer& layer = Layer::Instance();
    std::lock_guard lock(layer.mutex);
    // Hosts look for their own window before any display exists: then a connection of its own.
    std::unique_ptr<XConnection> own;
    // The shared connection is borrowed while it works; otherwise `own` holds a temporary one that
    // closes on return.
    XConnection* connection = layer.connection.get();
    if (!connection || connection->Lost()) {
        own = XConnection::Open();
        if (!own) return 0;
        connection = own.get();
    }
    Display* display = connection->Handle();
    // Interned locally, because the layer's own atoms are filled only by Connect, which may not
    // have run yet.
    Atoms atoms;
    atoms.Intern(display);
    const std::string wanted = title;
    WindowHandle found = 0;
    const std::vector<Window> top = ChildrenOf(display, static_cast<Window>(connection->Root()));
    // The server lists children bottom to top.
    for (auto it = top.rbegin(); it != top.rend() && !found; ++it) {
        // Matches windows that sit directly under the root, as without a window manager or when
        // they bypass it.
        if (TitleOf(display, *it, atoms[NET_WM_NAME], atoms[UTF8_STRING]) == wanted) {
            found = *it;
            break;
        }
        // Under a window manager the client sits inside a frame of the manager's.
        for (Window inner : ChildrenOf(display, *it)) {
            // Window managers put WM_STATE on the client window, which tells it apart from the
            // frame's decorations. The search goes just one level below the root's children.
            if (HasProperty(display, inner, atoms[WM_STATE]) &&
                TitleOf(display, inner, atoms[NET_WM_NAME], atoms[UTF8_STRING]) == wanted) {
                found = inner;
                break;
            }
        }
    }
    // Windows that vanished while they were looked at only raise errors nobody asked about.
    connection->Discard();
    return found;
}

bool PeekEvent() {
    Layer& layer = Layer::Instance();
    std::lock_guard lock(layer.mutex);
    if (!layer.connection || layer.connection->Lost()) return false;
    // Counts queued events and reads those that have already arrived, without waiting for more.
    return XPending(layer.Dpy()) > 0;
}

bool DispatchEvent() {
    Layer& layer = Layer::Instance();
    std::lock_guard lock(layer.mutex);
    // XNextEvent would block on an empty queue while holding the lock. The check and the removal
    // happen under the same lock, so no other caller of the layer can take the event in between.
    if (!layer.connection || layer.connection->Lost() || XPending(layer.Dpy()) == 0) return false;
    XEvent event;
    XNextEvent(layer.Dpy(), &event);
    // A close request (the close button, Alt+F4) is swallowed: a display window goes only with
    // its session. Nothing else needs handling: nothing is repainted without a render task.
    return true;
}

}  // namespace zolvo::platform::window
