// A headless window system: window classes, windows with parent, owner, control id and
// a client rectangle, messages through a per-thread queue, invalid rectangles painted on
// the next pump, focus, capture, timers on the injectable clock, key state set by tests,
// cursor and cursor clip, scroll-bar information and mouse-leave tracking. There is no
// screen: drawing goes to the device context a test or program installs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gui/dc.h"
#include "platform/gui/types.h"

namespace ferrant::platform::gui {

using Hwnd = uint32_t;  // 0 = none
using WParam = uintptr_t;
using LParam = intptr_t;
using LResult = intptr_t;
using WindowProc = std::function<LResult(Hwnd, uint32_t, WParam, LParam)>;

// Messages.
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_SYSCOLORCHANGE = 0x0015;
constexpr uint32_t WM_SETCURSOR = 0x0020;
constexpr uint32_t WM_SETFONT = 0x0030;
constexpr uint32_t WM_GETFONT = 0x0031;
constexpr uint32_t WM_NOTIFY = 0x004E;
constexpr uint32_t WM_GETDLGCODE = 0x0087;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_HSCROLL = 0x0114;
constexpr uint32_t WM_VSCROLL = 0x0115;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
constexpr uint32_t WM_CAPTURECHANGED = 0x0215;
// Mouse message flags in wparam; the point is in lparam (x low word, y high word).
constexpr WParam MK_SHIFT = 0x04;
constexpr WParam MK_CONTROL = 0x08;
constexpr LParam point_param(Point p) {
    return LParam(uint16_t(p.x)) | (LParam(uint16_t(p.y)) << 16);
}
constexpr Point param_point(LParam lp) {
    return {int16_t(lp & 0xFFFF), int16_t((lp >> 16) & 0xFFFF)};
}
// Scroll codes.
constexpr WParam SB_LINEUP = 0;
constexpr WParam SB_LINEDOWN = 1;
constexpr WParam SB_PAGEUP = 2;
constexpr WParam SB_PAGEDOWN = 3;
constexpr WParam SB_THUMBPOSITION = 4;
constexpr WParam SB_THUMBTRACK = 5;
constexpr WParam SB_TOP = 6;
constexpr WParam SB_BOTTOM = 7;
constexpr WParam SB_ENDSCROLL = 8;
// The same codes by their names on a horizontal bar.
constexpr WParam SB_LINELEFT = SB_LINEUP;
constexpr WParam SB_LINERIGHT = SB_LINEDOWN;
constexpr WParam SB_PAGELEFT = SB_PAGEUP;
constexpr WParam SB_PAGERIGHT = SB_PAGEDOWN;
constexpr WParam SB_LEFT = SB_TOP;
constexpr WParam SB_RIGHT = SB_BOTTOM;
// WM_SETCURSOR: the hit-test code in the low word of lparam.
constexpr LParam HTCLIENT = 1;
constexpr uint32_t WM_MOUSELEAVE = 0x02A3;

// WM_GETDLGCODE answers.
constexpr LResult DLGC_WANTARROWS = 0x01;
constexpr LResult DLGC_WANTTAB = 0x02;
constexpr LResult DLGC_WANTALLKEYS = 0x04;
constexpr LResult DLGC_WANTCHARS = 0x80;

// Virtual keys.
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_PRIOR = 0x21;
constexpr int VK_NEXT = 0x22;
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_INSERT = 0x2D;
constexpr int VK_DELETE = 0x2E;
constexpr int VK_F2 = 0x71;

// Styles.
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_CLIPSIBLINGS = 0x04000000;
constexpr uint32_t WS_VSCROLL = 0x00200000;
constexpr uint32_t WS_HSCROLL = 0x00100000;
constexpr uint32_t WS_EX_CLIENTEDGE = 0x00000200;
constexpr uint32_t CS_VREDRAW = 0x0001;
constexpr uint32_t CS_HREDRAW = 0x0002;
constexpr uint32_t CS_DBLCLKS = 0x0008;

// Scroll bars.
constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
constexpr int SB_BOTH = 3;

struct WindowClass {
    std::string name;
    uint32_t style = 0;
    int cursor = 0;        // cursor id, 0 = none
    int background = 0;    // system colour index plus 1, 0 = none
    WindowProc proc = {};  // the class's procedure; none: the default one
};

// The header every WM_NOTIFY record begins with; the message carries the record's
// address as lparam and the control id as wparam.
struct NMHDR {
    Hwnd from = 0;
    uintptr_t id = 0;
    int code = 0;
};

// False when a class of that name exists already or the name is empty.
bool register_class(const WindowClass& cls);
std::optional<WindowClass> find_class(std::string_view name);

struct CreateParams {
    std::string class_name;
    std::string title;
    uint32_t style = 0;
    uint32_t ex_style = 0;
    Rect rect;  // in the parent's client coordinates
    Hwnd parent = 0;
    Hwnd owner = 0;
    int id = 0;
};

// 0 when the class is unknown or the parent is not a window.
Hwnd create_window(const CreateParams& params);
// Sends WM_DESTROY to the window and then to its children, and removes them all.
bool destroy_window(Hwnd w);
bool is_window(Hwnd w);
// Attaches the procedure that receives the window's messages (a framework object);
// without one, messages get the default procedure.
void set_window_proc(Hwnd w, WindowProc proc);
// WM_CLOSE destroys the window.
LResult default_window_proc(Hwnd w, uint32_t msg, WParam wp, LParam lp);

Hwnd parent_of(Hwnd w);
Hwnd owner_of(Hwnd w);
int control_id(Hwnd w);
uint32_t window_style(Hwnd w);
uint32_t window_ex_style(Hwnd w);
void set_window_ex_style(Hwnd w, uint32_t ex_style);
std::string window_class_name(Hwnd w);

// Window rectangle in the parent's client coordinates; the client rectangle starts at
// (0, 0) and loses the width and height of the shown scroll bars.
Rect window_rect(Hwnd w);
Rect client_rect(Hwnd w);
// Moves and sizes the window; sends WM_SIZE with the new client size when it changed.
// Moving or showing a window, or hiding it, makes what it covers and covered paint again.
void move_window(Hwnd w, const Rect& r);
void show_window(Hwnd w, bool show);
bool is_visible(Hwnd w);

// Queue.
struct Message {
    Hwnd hwnd = 0;
    uint32_t message = 0;
    WParam wparam = 0;
    LParam lparam = 0;
};
LResult send_message(Hwnd w, uint32_t msg, WParam wp = 0, LParam lp = 0);
bool post_message(Hwnd w, uint32_t msg, WParam wp = 0, LParam lp = 0);
// Takes the next message of this thread's queue: posted messages first, then due timers,
// then WM_PAINT for a visible window with an invalid rectangle. False when none.
bool peek_message(Message& m, bool remove = true);
LResult dispatch_message(const Message& m);
// Dispatches until the queue is empty; returns the number of messages dispatched.
int pump_messages();

// Painting. Null `r` invalidates the whole client area, and the part of each shown
// child that lies in it.
void invalidate(Hwnd w, const Rect* r = nullptr);
Rect invalid_rect(Hwnd w);
void validate(Hwnd w);

// The context drawing goes to (null: none, so get_dc fails). Not owned.
void set_screen_context(DeviceContext* dc);
// A device context lent to one window: its client area drawn at the window's place on
// the screen; the clip box is the part of the client rectangle that the ancestors leave
// showing (from begin_paint, only the invalid part, which is validated). Empty without a
// context.
class DcLease {
  public:
    DcLease() = default;
    // `offset` is where the window's client origin lies on the screen.
    DcLease(DeviceContext* dc, const Rect& clip, Point offset = {});
    ~DcLease();
    DcLease(DcLease&& o) noexcept;
    DcLease& operator=(DcLease&& o) noexcept;
    DeviceContext* get() const { return dc_; }
    DeviceContext* operator->() const { return dc_; }
    explicit operator bool() const { return dc_ != nullptr; }

  private:
    DeviceContext* dc_ = nullptr;
    int saved_ = 0;
};
// 0 is the screen.
DcLease get_dc(Hwnd w);
DcLease begin_paint(Hwnd w);

// Focus and capture.
Hwnd set_focus(Hwnd w);
Hwnd focus();
Hwnd set_capture(Hwnd w);
void release_capture();
Hwnd capture();

// Timers fire as WM_TIMER (wparam = id) from the pump once the clock has passed them.
bool set_timer(Hwnd w, uintptr_t id, uint32_t ms);
bool kill_timer(Hwnd w, uintptr_t id);

// Keys: tests press and release; the state reads 0x8000 while down.
void set_key_down(int virtual_key, bool down);
int16_t key_state(int virtual_key);

// Cursor and its clip rectangle (null frees it).
int set_cursor(int cursor);
int current_cursor();
// The wait cursor while it lives; the cursor it replaced comes back after.
class WaitCursor {
  public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

  private:
    int previous_;
};
void clip_cursor(const Rect* r);
std::optional<Rect> cursor_clip();
// The pointer in screen coordinates (the top-level windows' parent space); tests move it.
void set_cursor_pos(Point p);
Point cursor_pos();
Point screen_to_client(Hwnd w, Point p);

// Scroll bars.
struct ScrollInfo {
    int32_t min = 0;
    int32_t max = 0;
    uint32_t page = 0;
    int32_t pos = 0;
    int32_t track_pos = 0;
    bool operator==(const ScrollInfo&) const = default;
};
void set_scroll_info(Hwnd w, int bar, const ScrollInfo& info);
ScrollInfo scroll_info(Hwnd w, int bar);
// Showing or hiding a bar changes the client rectangle.
void show_scroll_bar(Hwnd w, int bar, bool show);
bool scroll_bar_shown(Hwnd w, int bar);

// Mouse-leave tracking: WM_MOUSELEAVE reaches the window once when leave_mouse runs.
void track_mouse_leave(Hwnd w);
bool mouse_leave_tracked(Hwnd w);
void leave_mouse(Hwnd w);

// Forgets every window, class, timer and setting (tests).
void reset_window_system();

}  // namespace ferrant::platform::gui
