/*
 * Makes one native window with its GL context and render thread, then carries out the host's
 * requests to move, show, restyle or reparent it. The constructor builds in dependency order and
 * posts the tasks that give the render thread its starting state. The later operations call the
 * window layer directly while holding operation_mutex, and only PostWinDimensions passes a change
 * of size on to the render thread. Window errors are read with GetLastError straight after the
 * failing call and turned into exceptions.
 */
#include "display/DisplayWindow.h"

#include "core/SharedDefinitions.h"
#include "core/Win32ErrorText.h"
#include "core/ZoErrorMessage.h"
#include "display/RenderTasks.h"
#include "display/ZoOpenGLContext.h"
#include "platform/window/GlxContext.h"
#include "platform/window/XErrors.h"

namespace zolvo {

namespace pw = platform::window;

namespace {

constexpr uint32_t kDecoratedStyle = pw::kStylePopup | pw::kStyleCaption | pw::kStyleSysMenu | pw::kStyleMinimizeBox;
constexpr uint32_t kDecoratedExStyle = pw::kExStyleAppWindow | pw::kExStyleTopmost;
// The bits SetStyle adds or clears as a group, so a window switched to borderless and back regains
// its caption, system menu and minimize box together.
constexpr uint32_t kFrameBits = pw::kStyleCaption | pw::kStyleSysMenu | pw::kStyleMinimizeBox;
// A window is either a popup or a child, so Link clears both bits before it sets the child one.
constexpr uint32_t kWindowKindBits = pw::kStylePopup | pw::kStyleChild;

std::string LastWindowErrorText() { return GetWin32ErrorText(pw::GetLastError()); }

// The creation parameters of a window of `style`. An X window's size is its client area,
// so the decorated style needs no frame added to the rectangle.
pw::WindowCreation CreationFor(uint8_t style, pw::WindowHandle parent, WindowRect rect) {
    pw::WindowCreation creation;
    switch (style) {
        case WINDOW_STYLE_DECORATED:
            creation.style = kDecoratedStyle;
            creation.ex_style = kDecoratedExStyle;
            break;
        case WINDOW_STYLE_BORDERLESS:
            creation.style = parent != 0 ? pw::kStyleChild : pw::kStylePopup;
            creation.ex_style = pw::kExStyleTopmost;
            break;
        default: throw ZOception::invalid_arguments();
    }
    creation.class_name = creation.title = std::string(DefaultWindowTitle);
    creation.x = rect.x;
    creation.y = rect.y;
    creation.width = rect.width;
    creation.height = rect.height;
    creation.parent = parent;
    return creation;
}

// Calls that return a previous value, which may itself be 0: 0 is a failure only when the
// call left an error behind.
template <class Call>
auto StyleStep(Call&& call) {
    // Cleared first because a successful call need not reset the error: an old code together with
    // a previous value of 0 would otherwise read as a failure.
    pw::SetLastError(0);
    const auto result = call();
    if (result == 0 && pw::GetLastError() != 0) throw ZoErrorMessage(WINDOW_STYLE_CHANGE_FAILED, LastWindowErrorText());
    return result;
}

void RequireParent(pw::WindowHandle parent) {
    if (parent == 0) throw ZOception::invalid_arguments("The window handle must not be NULL.");
}

}  // namespace

DisplayWindow::DisplayWindow([[maybe_unused]] const void* module, WindowHandle parent, ZoLogger* session,
                             uint8_t style, WindowRect requested)
    : session(session) {
    // Rejects an unknown style before a native call is made, so that error has nothing to release.
    pw::WindowCreation creation = CreationFor(style, parent, requested);
    // An X window takes its visual when it is created: the pixel format comes first.
    if (!pw::ChoosePixelFormat(pw::PixelFormatRequest{}, creation.format))
        throw ZoErrorMessage(OPENGL_PIXEL_FORMAT_FAILED, LastWindowErrorText());
    // Owned from the moment it exists: a throw in a later step destroys the window through this
    // member.
    window_handle = pw::OwnedWindow(pw::CreateWindowEx(creation));
    if (window_handle.Get() == 0) throw ZoErrorMessage(OPENGL_WINDOW_CREATE_FAILED, LastWindowErrorText());
    // Replaces the 512 by 512 default before the ChangeWinDimensions task below copies it.
    rect = requested;
    if (!pw::IsWindow(window_handle.Get())) throw OPENGL_DEVICE_CONTEXT_FAILED;
    device_context = window_handle.Get();
    // Uses the format the window was created with, since GLX can only make a context current on a
    // drawable with a compatible one.
    gl_context = pw::GlxContext::Create(creation.format);
    if (!gl_context) throw ZoErrorMessage(OPENGL_CONTEXT_CREATE_FAILED, LastWindowErrorText());
    // Takes pointers to two members, so device_context and gl_context must outlive the render
    // context. Their declaration before render_context ensures this and must be kept.
    render_context = std::make_unique<ZoOpenGLContext>(&device_context, gl_context.get(), session);
    // Geometry first: nothing can be drawn before it is loaded.
    render_context->PushTask(std::make_unique<ChangeScanConv>(false, 0.0f, 1.0f, 0.0f, 1.0f));
    // The rest of the starting state: gray map, brightness 0 and contrast 1, linear filtering, the
    // requested size and no crop. Each task also ends in a redraw.
    render_context->PushTask(std::make_unique<ChangeColormap>(ColormapGray));
    render_context->PushTask(std::make_unique<ChangeBrightnessContrast>(0.0f, 1.0f));
    render_context->PushTask(std::make_unique<ChangeInterpolation>(INTERPOLATION_LINEAR));
    render_context->PushTask(std::make_unique<ChangeWinDimensions>(rect));
    render_context->PushTask(std::make_unique<ChangeCrop>(CropFractions{}));
}

// Defaulted here and not in the header because the unique_ptr members need the complete GlxContext
// and ZoOpenGLContext types to delete them.
DisplayWindow::~DisplayWindow() = default;

WindowRect DisplayWindow::Rect() const {
    std::lock_guard lock(operation_mutex);
    return rect;
}

// Rect() takes and releases operation_mutex before the push. The mutex is not recursive, so this
// must not be called from a method that already holds it.
void DisplayWindow::PostWinDimensions() { render_context->PushTask(std::make_unique<ChangeWinDimensions>(Rect())); }

// Changes the native window and `rect` only; the render thread learns the new size when
// PostWinDimensions is called afterwards.
void DisplayWindow::MoveResize(WindowRect new_rect) {
    std::lock_guard lock(operation_mutex);
    // Compares with the last rectangle accepted, not with where the window is now: repeating the
    // same request does not bring back a window that was moved by other means.
    if (new_rect == rect) return;
    const WindowHandle window = Handle();
    // With a caption the window keeps its place and only its client area changes size; the
    // x and y given are still kept in `rect`.
    const bool moved = (pw::GetWindowLong(window, pw::StyleWord::Style) & pw::kStyleCaption)
                           ? pw::ResizeWindow(window, new_rect.width, new_rect.height)
                           : pw::MoveWindow(window, new_rect.x, new_rect.y, new_rect.width, new_rect.height);
    if (!moved) throw ZoErrorMessage(WINDOW_MOVE_FAILED, LastWindowErrorText());
    // Stored only after success, so the same request after a failure is tried again instead of
    // being taken as already done.
    rect = new_rect;
}

// Show and hide return from the switch at once. The four z-order modes go on to SetWindowPos and
// then show the window, so even WINDOW_TO_BOTTOM makes a hidden window visible, without activating
// it.
void DisplayWindow::SetShowMode(int32_t mode) {
    std::lock_guard lock(operation_mutex);
    const WindowHandle window = Handle();
    pw::ZOrder order = pw::ZOrder::Top;
    switch (mode) {
        case WINDOW_SHOW: pw::ShowWindow(window, pw::ShowCommand::ShowNoActivate); return;
        case WINDOW_HIDE: pw::ShowWindow(window, pw::ShowCommand::Hide); return;
        case WINDOW_TO_TOP: order = pw::ZOrder::Top; break;
        case WINDOW_TO_BOTTOM: order = pw::ZOrder::Bottom; break;
        case WINDOW_NOT_TOPMOST: order = pw::ZOrder::NotTopmost; break;
        case WINDOW_TOPMOST: order = pw::ZOrder::Topmost; break;
        default: throw ZOception::invalid_arguments();
    }
    if (!pw::SetWindowPos(window, order)) throw ZoErrorMessage(WINDOW_STYLE_CHANGE_FAILED, LastWindowErrorText());
    pw::ShowWindow(window, pw::ShowCommand::ShowNoActivate);
}

void DisplayWindow::SetStyle(uint8_t style) {
    std::lock_guard lock(operation_mutex);
    const WindowHandle window = Handle();
    uint32_t ex_style = pw::GetWindowLong(window, pw::StyleWord::ExStyle);
    uint32_t window_style = pw::GetWindowLong(window, pw::StyleWord::Style);
    // The caption bit alone decides which style the window counts as having.
    const bool captioned = window_style & pw::kStyleCaption;
    // An unknown style such as 2 passes this test and throws further down, still before the window
    // is changed.
    if ((style == WINDOW_STYLE_DECORATED && captioned) || (style == WINDOW_STYLE_BORDERLESS && !captioned)) return;
    if (style == WINDOW_STYLE_BORDERLESS) {
        window_style &= ~kFrameBits;
        ex_style &= ~pw::kExStyleAppWindow;
    } else if (style == WINDOW_STYLE_DECORATED) {
        window_style |= kFrameBits;
        ex_style |= pw::kExStyleAppWindow;
    } else {
        throw ZOception::invalid_arguments();
    }
    // Child, popup and topmost bits stay as they are.
    StyleStep([&] { return pw::SetWindowLong(window, pw::StyleWord::ExStyle, ex_style); });
    StyleStep([&] { return pw::SetWindowLong(window, pw::StyleWord::Style, window_style); });
    // The client area stays rect's size whatever frame the new style has.
    if (!pw::ResizeWindow(window, rect.width, rect.height))
        throw ZoErrorMessage(WINDOW_STYLE_CHANGE_FAILED, LastWindowErrorText());
}

void DisplayWindow::Link(int32_t mode, WindowHandle parent) {
    std::lock_guard lock(operation_mutex);
    const WindowHandle window = Handle();
    // Reads the style when it runs, so the other style bits are carried over as they stand at that
    // step.
    auto as_popup = [&] {
        const uint32_t style = pw::GetWindowLong(window, pw::StyleWord::Style);
        const uint32_t popup = (style & ~pw::kStyleChild) | pw::kStylePopup;
        StyleStep([&] { return pw::SetWindowLong(window, pw::StyleWord::Style, popup); });
    };
    // Each step stands once done: a later failure does not undo it.
    switch (mode) {
        case LINK_DETACH:
            // The parent is cleared while the window still has the child style, and only then does
            // the style change to popup. Becoming a child goes the other way round, style first
            // and then parent; this is the order Win32 expects of SetParent.
            StyleStep([&] { return pw::SetParent(window, 0); });
            as_popup();
            pw::SetOwner(window, 0);
            break;
        case LINK_AS_CHILD: {
            // Checked before the first step, so a null parent leaves the window untouched.
            RequireParent(parent);
            const uint32_t style = pw::GetWindowLong(window, pw::StyleWord::Style);
            const uint32_t child = (style & ~kWindowKindBits) | pw::kStyleChild;
            StyleStep([&] { return pw::SetWindowLong(window, pw::StyleWord::Style, child); });
            StyleStep([&] { return pw::SetParent(window, parent); });
            break;
        }
        case LINK_AS_OWNED:
            RequireParent(parent);
            // A former child must be a top-level popup before it gets an owner; for a window that
            // is one already, these two steps change nothing in its kind.
            StyleStep([&] { return pw::SetParent(window, 0); });
            as_popup();
            StyleStep([&] { return pw::SetOwner(window, parent); });
            break;
        default: throw ZOception::invalid_arguments();
    }
}

}  // namespace zolvo
