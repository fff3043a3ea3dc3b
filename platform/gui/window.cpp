// The window table, the per-thread queues and the state behind focus, capture, timers,
// keys, cursor and scroll bars. One mutex guards the tables; window procedures are
// always called without it, so they may call back in.
#include "platform/gui/window.h"

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gui/system.h"
#include "platform/os/clock.h"

namespace ferrant::platform::gui {

namespace {

// Runs a window system in memory. Messages reach a window's procedure directly through
// send_message, or wait in its thread's queue after post_message until pump_messages takes them
// out with peek_message and passes them to dispatch_message. Painting follows each window's
// invalid rectangle: changes grow it, peek_message reports it as WM_PAINT, and begin_paint takes
// it and lends the screen context clipped to it. The state sits in one System behind a mutex that
// is not recursive, so code holding it must use the local helpers, not the public functions that
// lock.
struct Timer {
    Hwnd hwnd;
    uintptr_t id;
    int64_t period_ns;
    int64_t due_ns;
};

struct Window {
    WindowClass cls;
    CreateParams params;
    Rect rect;
    bool visible = false;
    WindowProc proc;
    // In client coordinates; an empty rectangle means there is nothing to paint.
    Rect invalid;
    // SB_HORZ and SB_VERT index this array and the next directly, so other bar values must be
    // turned away first.
    ScrollInfo bars[2];
    bool bar_shown[2] = {false, false};
    bool leave_tracked = false;
    // The creating thread: posted messages, timers and paints of this window come up only in that
    // thread's peek_message.
    std::thread::id thread;
};

struct System {
    std::mutex mutex;
    // The transparent comparison lets find_class search with a string_view without building a
    // string.
    std::map<std::string, WindowClass, std::less<>> classes;
    // Ordered by handle, hence by creation. A parent must exist before its child, so walking the
    // map meets parents first.
    std::map<Hwnd, Window> windows;
    Hwnd next = 0x100;
    std::map<std::thread::id, std::deque<Message>> queues;
    std::vector<Timer> timers;
    std::set<int> keys_down;
    Hwnd focus = 0;
    Hwnd capture = 0;
    int cursor = 0;
    std::optional<Rect> clip;
    Point cursor_pos;
    DeviceContext* screen = nullptr;
};

System& sys() {
    static System s;
    return s;
}

using Lock = std::lock_guard<std::mutex>;

// The caller must hold the mutex, and may use the pointer only while it does. Inserting other
// windows does not move a map entry, but erasing this one ends it.
Window* find(Hwnd w) {
    auto it = sys().windows.find(w);
    return it == sys().windows.end() ? nullptr : &it->second;
}

// The client area starts at (0, 0) and loses the strips of the shown scroll bars.
Rect client_of(const Window& w) {
    Rect r{0, 0, w.rect.width(), w.rect.height()};
    if (w.bar_shown[SB_VERT]) r.right -= system_metric(SM_CXVSCROLL);
    if (w.bar_shown[SB_HORZ]) r.bottom -= system_metric(SM_CYHSCROLL);
    // A window narrower than its bar gets width 0, not a negative one; move_window relies on this
    // when it packs the size as unsigned.
    r.right = std::max(r.right, 0);
    r.bottom = std::max(r.bottom, 0);
    return r;
}

// Where a window's client origin lies on the screen, and the part of its client area
// that its ancestors' client areas leave showing (in its client coordinates).
struct Placement {
    Point offset;
    Rect visible;
};

// Walks up the parents. With a child at (10, 10), 40 by 40, in a parent at (100, 100) with a 30 by
// 30 client area, the visible part becomes 0 0 20 20 and the offset (110, 110).
Placement placement_of(const Window& w) {
    Point offset{w.rect.left, w.rect.top};
    Rect visible = client_of(w);
    for (const Window* a = find(w.params.parent); a; a = find(a->params.parent)) {
        const Rect shown = client_of(*a);
        // At this point offset is still relative to this ancestor's client area, so subtracting it
        // moves the ancestor's area into the window's coordinates. Adding the ancestor's position
        // first would shift the clip.
        visible = intersect(visible, {shown.left - offset.x, shown.top - offset.y,
                                      shown.right - offset.x, shown.bottom - offset.y});
        offset.x += a->rect.left;
        offset.y += a->rect.top;
    }
    return {offset, visible};
}

// Adds `r` (client coordinates, inside the client area) to the window's invalid part
// and to the shown children it covers: a parent paints over its children, so they paint
// again after it.
void invalidate_family(Hwnd h, Window& win, const Rect& r) {
    // Ends the recursion for children the area does not touch.
    if (r.empty()) return;
    // unite gives the bounding box, so two distant corners invalidate what lies between them as
    // well.
    win.invalid = unite(win.invalid, r);
    for (auto& [child_h, child] : sys().windows) {
        if (child.params.parent != h || !child.visible) continue;
        // Moves the area into the child's coordinates: 0 0 20 20 over a child at (10, 10) becomes
        // -10 -10 10 10, and the clip below leaves 0 0 10 10.
        const Rect in_child{r.left - child.rect.left, r.top - child.rect.top,
                            r.right - child.rect.left, r.bottom - child.rect.top};
        invalidate_family(child_h, child, intersect(in_child, client_of(child)));
    }
}

// A window that appears, moves or goes away: what it covers, or covered, paints again.
void repaint_place(Hwnd h, Window& win, const Rect& area) {
    // `area` is in the parent's client coordinates, like a child's rect. Invalidating the parent
    // also reaches the window itself if it is shown, so callers set its new place or visibility
    // first.
    if (Window* parent = find(win.params.parent))
        invalidate_family(win.params.parent, *parent, intersect(area, client_of(*parent)));
    else if (win.visible)
        invalidate_family(h, win, client_of(win));
}

// The window and every descendant, parents before children.
std::vector<Hwnd> family_of(Hwnd root) {
    std::vector<Hwnd> out{root};
    // Indexes instead of iterating because out grows inside the loop: children appended here are
    // visited later for their own children, and push_back may move the storage.
    for (size_t i = 0; i < out.size(); ++i)
        for (auto& [h, win] : sys().windows)
            if (win.params.parent == out[i]) out.push_back(h);
    return out;
}

}  // namespace

bool register_class(const WindowClass& cls) {
    Lock lock(sys().mutex);
    if (cls.name.empty()) return false;
    // emplace leaves an existing class alone, so a second registration of a name returns false and
    // the first stays.
    return sys().classes.emplace(cls.name, cls).second;
}

std::optional<WindowClass> find_class(std::string_view name) {
    Lock lock(sys().mutex);
    auto it = sys().classes.find(name);
    if (it == sys().classes.end()) return std::nullopt;
    return it->second;
}

Hwnd create_window(const CreateParams& params) {
    Lock lock(sys().mutex);
    auto cls = sys().classes.find(params.class_name);
    if (cls == sys().classes.end()) return 0;
    if (params.parent && !find(params.parent)) return 0;
    Window w;
    // The window keeps its own copy of the class, so send_message needs no lookup in the class
    // table.
    w.cls = cls->second;
    w.params = params;
    w.rect = params.rect;
    w.visible = params.style & WS_VISIBLE;
    if (w.visible) w.invalid = client_of(w);  // a window made visible paints on the next pump
    w.thread = std::this_thread::get_id();
    // Counts up from 0x100, so 0 is never a window and can stand for none or failure.
    const Hwnd h = sys().next++;
    sys().windows.emplace(h, std::move(w));
    return h;
}

bool destroy_window(Hwnd w) {
    std::vector<Hwnd> family;
    {
        Lock lock(sys().mutex);
        if (!find(w)) return false;
        family = family_of(w);
    }
    // Sent without the lock while the whole family still exists, parents first, so a handler can
    // still query its window and children.
    for (Hwnd h : family) send_message(h, WM_DESTROY);
    Lock lock(sys().mutex);
    for (Hwnd h : family) {
        // A handler may have destroyed some of these already; erasing a missing handle does
        // nothing.
        sys().windows.erase(h);
        std::erase_if(sys().timers, [h](const Timer& t) { return t.hwnd == h; });
        if (sys().focus == h) sys().focus = 0;
        if (sys().capture == h) sys().capture = 0;
    }
    return true;
}

bool is_window(Hwnd w) {
    Lock lock(sys().mutex);
    return find(w) != nullptr;
}

void set_window_proc(Hwnd w, WindowProc proc) {
    Lock lock(sys().mutex);
    if (Window* win = find(w)) win->proc = std::move(proc);
}

LResult default_window_proc(Hwnd w, uint32_t msg, WParam, LParam) {
    // Clears the invalid part of a window that has no painting of its own.
    if (msg == WM_PAINT) validate(w);
    if (msg == WM_ERASEBKGND) return 1;
    if (msg == WM_CLOSE) destroy_window(w);
    return 0;
}

// Defines a getter that reads one field under the lock; an unknown window gives the type's empty
// value, such as 0, false or an empty rectangle.
#define FERRANT_FIELD(name, type, expr) \
    type name(Hwnd w) {                 \
        Lock lock(sys().mutex);         \
        const Window* win = find(w);    \
        return win ? (expr) : type{};   \
    }

FERRANT_FIELD(parent_of, Hwnd, win->params.parent)
FERRANT_FIELD(owner_of, Hwnd, win->params.owner ? win->params.owner : win->params.parent)
FERRANT_FIELD(control_id, int, win->params.id)
FERRANT_FIELD(window_style, uint32_t, win->params.style)
FERRANT_FIELD(window_ex_style, uint32_t, win->params.ex_style)
FERRANT_FIELD(window_class_name, std::string, win->cls.name)
FERRANT_FIELD(window_rect, Rect, win->rect)
FERRANT_FIELD(client_rect, Rect, client_of(*win))
FERRANT_FIELD(is_visible, bool, win->visible)
FERRANT_FIELD(invalid_rect, Rect, win->invalid)
FERRANT_FIELD(mouse_leave_tracked, bool, win->leave_tracked)

#undef FERRANT_FIELD

void set_window_ex_style(Hwnd w, uint32_t ex_style) {
    Lock lock(sys().mutex);
    if (Window* win = find(w)) win->params.ex_style = ex_style;
}

void move_window(Hwnd w, const Rect& r) {
    Rect before, after;
    {
        Lock lock(sys().mutex);
        Window* win = find(w);
        if (!win) return;
        before = client_of(*win);
        const Rect old = std::exchange(win->rect, r);
        after = client_of(*win);
        // The union covers the place left behind and the new one, so both paint again.
        if (old != r && win->visible) repaint_place(w, *win, unite(old, r));
    }
    // Sent after the lock is released, and only when the client size changed; a pure move sends
    // nothing. Width goes in the low 16 bits and height in the high ones: 200 by 100 gives
    // 0x006400C8.
    if (before != after)
        send_message(w, WM_SIZE, 0,
                     LParam(uint32_t(after.width()) | (uint32_t(after.height()) << 16)));
}

void show_window(Hwnd w, bool show) {
    Lock lock(sys().mutex);
    Window* win = find(w);
    if (!win) return;
    if (show)
        win->params.style |= WS_VISIBLE;
    else
        win->params.style &= ~WS_VISIBLE;
    if (win->visible == show) return;
    // Set before repaint_place, which skips hidden children: a child being shown is then
    // invalidated along with its parent, and one being hidden is left out.
    win->visible = show;
    repaint_place(w, *win, win->rect);
}

LResult send_message(Hwnd w, uint32_t msg, WParam wp, LParam lp) {
    WindowProc proc;
    {
        Lock lock(sys().mutex);
        Window* win = find(w);
        if (!win) return 0;
        // Copied under the lock, so the procedure may replace itself or destroy its window during
        // the call. A procedure set on the window wins over the class's. The call runs on the
        // sender's thread, whichever thread owns the window.
        proc = win->proc ? win->proc : win->cls.proc;
    }
    return proc ? proc(w, msg, wp, lp) : default_window_proc(w, msg, wp, lp);
}

bool post_message(Hwnd w, uint32_t msg, WParam wp, LParam lp) {
    Lock lock(sys().mutex);
    Window* win = find(w);
    if (!win) return false;
    sys().queues[win->thread].push_back({w, msg, wp, lp});
    return true;
}

// Posted messages come first, then due timers, then paints, so painting waits until the queue is
// empty.
bool peek_message(Message& m, bool remove) {
    Lock lock(sys().mutex);
    const auto me = std::this_thread::get_id();
    auto& queue = sys().queues[me];
    if (!queue.empty()) {
        m = queue.front();
        if (remove) queue.pop_front();
        return true;
    }
    const int64_t now = os::now_ns();
    for (Timer& t : sys().timers) {
        const Window* win = find(t.hwnd);
        if (win && win->thread == me && now >= t.due_ns) {
            m = {t.hwnd, WM_TIMER, t.id, 0};
            // Counts from now, not from the missed due time, so late ticks merge: a 10 ms timer
            // due at 10 and seen at 35 fires once and is next due at 45.
            if (remove) t.due_ns = now + t.period_ns;
            return true;
        }
    }
    for (auto& [h, win] : sys().windows) {
        if (win.thread == me && win.visible && !win.invalid.empty()) {
            // Nothing is removed here even with `remove`: the paint comes up again until
            // begin_paint or validate empties the invalid rectangle.
            m = {h, WM_PAINT, 0, 0};
            return true;
        }
    }
    return false;
}

LResult dispatch_message(const Message& m) {
    const LResult r = send_message(m.hwnd, m.message, m.wparam, m.lparam);
    // A window that does not paint is validated, so the pump cannot spin on it.
    if (m.message == WM_PAINT) validate(m.hwnd);
    return r;
}

int pump_messages() {
    int n = 0;
    Message m;
    // Stops when nothing is ready and does not wait for timers that are not yet due. Messages
    // posted by handlers on this thread are handled in the same run.
    while (peek_message(m)) {
        dispatch_message(m);
        ++n;
    }
    return n;
}

void invalidate(Hwnd w, const Rect* r) {
    Lock lock(sys().mutex);
    Window* win = find(w);
    if (!win) return;
    const Rect client = client_of(*win);
    invalidate_family(w, *win, r ? intersect(*r, client) : client);
}

void validate(Hwnd w) {
    Lock lock(sys().mutex);
    if (Window* win = find(w)) win->invalid = {};
}

void set_screen_context(DeviceContext* dc) {
    Lock lock(sys().mutex);
    sys().screen = dc;
}

DcLease::DcLease(DeviceContext* dc, const Rect& clip, Point offset) : dc_(dc) {
    // Saved before the clip box and viewport change, so restoring undoes both. restore_dc drops
    // later saves, so nested leases of one context must end in reverse order.
    saved_ = dc_->save_dc();
    dc_->set_clip_box(clip);
    dc_->set_viewport_origin(offset);
}

// Emptying the source leaves one lease to restore the state.
DcLease::DcLease(DcLease&& o) noexcept
    : dc_(std::exchange(o.dc_, nullptr)), saved_(std::exchange(o.saved_, 0)) {}

DcLease& DcLease::operator=(DcLease&& o) noexcept {
    // Without this test, self-assignment would restore the state and keep the pointer, and the
    // destructor would restore a second time.
    if (this != &o) {
        if (dc_) dc_->restore_dc(saved_);
        dc_ = std::exchange(o.dc_, nullptr);
        saved_ = std::exchange(o.saved_, 0);
    }
    return *this;
}

DcLease::~DcLease() {
    if (dc_) dc_->restore_dc(saved_);
}

DcLease get_dc(Hwnd w) {
    DeviceContext* dc;
    Placement place;
    {
        Lock lock(sys().mutex);
        dc = sys().screen;
        // An empty lease holds no context, and its destructor does nothing.
        if (!dc) return {};
        if (w) {
            const Window* win = find(w);
            if (!win) return {};
            place = placement_of(*win);
        } else {
            // Handle 0 stands for the whole screen, with offset (0, 0).
            place.visible = {0, 0, system_metric(SM_CXSCREEN), system_metric(SM_CYSCREEN)};
        }
    }
    return DcLease(dc, place.visible, place.offset);
}

DcLease begin_paint(Hwnd w) {
    DeviceContext* dc;
    Rect clip;
    Placement place;
    {
        Lock lock(sys().mutex);
        Window* win = find(w);
        dc = sys().screen;
        if (!win) return {};
        // Taken before the test for a screen, so the window counts as painted even when there is
        // nothing to draw on.
        clip = std::exchange(win->invalid, Rect{});
        if (!dc) return {};
        place = placement_of(*win);
    }
    // Clips to what was invalid and also shows through the ancestors, both in client coordinates.
    return DcLease(dc, intersect(clip, place.visible), place.offset);
}

Hwnd set_focus(Hwnd w) {
    Hwnd old;
    {
        Lock lock(sys().mutex);
        if (w && !find(w)) return 0;
        // The focus changes before either message goes out, so a handler that calls focus() sees
        // the new window. Each message carries the other window's handle.
        old = std::exchange(sys().focus, w);
    }
    if (old == w) return old;
    if (old) send_message(old, WM_KILLFOCUS, w);
    if (w) send_message(w, WM_SETFOCUS, old);
    return old;
}

Hwnd focus() {
    Lock lock(sys().mutex);
    return sys().focus;
}

Hwnd set_capture(Hwnd w) {
    Hwnd old;
    {
        Lock lock(sys().mutex);
        // Handle 0 is refused here too; release_capture is the way to give the capture up.
        if (!find(w)) return 0;
        old = std::exchange(sys().capture, w);
    }
    if (old && old != w) send_message(old, WM_CAPTURECHANGED, 0, LParam(w));
    return old;
}

void release_capture() {
    Hwnd old;
    {
        Lock lock(sys().mutex);
        old = std::exchange(sys().capture, 0);
    }
    if (old) send_message(old, WM_CAPTURECHANGED, 0, 0);
}

Hwnd capture() {
    Lock lock(sys().mutex);
    return sys().capture;
}

bool set_timer(Hwnd w, uintptr_t id, uint32_t ms) {
    Lock lock(sys().mutex);
    if (!find(w)) return false;
    // Setting a timer that already exists replaces it and starts its period afresh.
    std::erase_if(sys().timers, [&](const Timer& t) { return t.hwnd == w && t.id == id; });
    // Widened before multiplying: 5000 ms is 5,000,000,000 ns, more than 32 bits hold.
    const int64_t period = int64_t(ms) * 1'000'000;
    sys().timers.push_back({w, id, period, os::now_ns() + period});
    return true;
}

bool kill_timer(Hwnd w, uintptr_t id) {
    Lock lock(sys().mutex);
    return std::erase_if(sys().timers, [&](const Timer& t) { return t.hwnd == w && t.id == id; });
}

void set_key_down(int virtual_key, bool down) {
    Lock lock(sys().mutex);
    if (down)
        sys().keys_down.insert(virtual_key);
    else
        sys().keys_down.erase(virtual_key);
}

int16_t key_state(int virtual_key) {
    Lock lock(sys().mutex);
    // Sets the top bit, so a key that is down reads as a negative number.
    return sys().keys_down.count(virtual_key) ? int16_t(0x8000) : 0;
}

int set_cursor(int cursor) {
    Lock lock(sys().mutex);
    return std::exchange(sys().cursor, cursor);
}

WaitCursor::WaitCursor() : previous_(set_cursor(IDC_WAIT)) {}

WaitCursor::~WaitCursor() {
    // Puts back the cursor found at construction, so nested wait cursors unwind in order.
    set_cursor(previous_);
}

int current_cursor() {
    Lock lock(sys().mutex);
    return sys().cursor;
}

void clip_cursor(const Rect* r) {
    Lock lock(sys().mutex);
    sys().clip = r ? std::optional<Rect>(*r) : std::nullopt;
}

std::optional<Rect> cursor_clip() {
    Lock lock(sys().mutex);
    return sys().clip;
}

void set_cursor_pos(Point p) {
    Lock lock(sys().mutex);
    sys().cursor_pos = p;
}

Point cursor_pos() {
    Lock lock(sys().mutex);
    return sys().cursor_pos;
}

Point screen_to_client(Hwnd w, Point p) {
    Lock lock(sys().mutex);
    // Subtracts each origin up to the top window: with a parent at (100, 100) and a child at (10,
    // 10), (115, 112) becomes (5, 2). An unknown window returns the point unchanged.
    for (const Window* win = find(w); win; win = find(win->params.parent)) {
        p.x -= win->rect.left;
        p.y -= win->rect.top;
    }
    return p;
}

void set_scroll_info(Hwnd w, int bar, const ScrollInfo& info) {
    Lock lock(sys().mutex);
    Window* win = find(w);
    if (!win || (bar != SB_HORZ && bar != SB_VERT)) return;
    ScrollInfo i = info;
    // The last position that still shows a full page: min 0, max 99 and page 10 give 90, so a
    // position of 95 is stored as 90. The outer max keeps top at or above min for a page larger
    // than the range, as std::clamp requires.
    const int32_t top = std::max(i.min, i.max - std::max(int32_t(i.page) - 1, 0));
    i.pos = std::clamp(i.pos, i.min, top);
    i.track_pos = std::clamp(i.track_pos, i.min, top);
    win->bars[bar] = i;
}

ScrollInfo scroll_info(Hwnd w, int bar) {
    Lock lock(sys().mutex);
    const Window* win = find(w);
    if (!win || (bar != SB_HORZ && bar != SB_VERT)) return {};
    return win->bars[bar];
}

void show_scroll_bar(Hwnd w, int bar, bool show) {
    Lock lock(sys().mutex);
    Window* win = find(w);
    if (!win) return;
    if (bar == SB_HORZ || bar == SB_BOTH) win->bar_shown[SB_HORZ] = show;
    if (bar == SB_VERT || bar == SB_BOTH) win->bar_shown[SB_VERT] = show;
}

bool scroll_bar_shown(Hwnd w, int bar) {
    Lock lock(sys().mutex);
    const Window* win = find(w);
    // The bar is checked before it is used as an index, so SB_BOTH gives false.
    return win && (bar == SB_HORZ || bar == SB_VERT) && win->bar_shown[bar];
}

void track_mouse_leave(Hwnd w) {
    Lock lock(sys().mutex);
    if (Window* win = find(w)) win->leave_tracked = true;
}

void leave_mouse(Hwnd w) {
    {
        Lock lock(sys().mutex);
        Window* win = find(w);
        if (!win || !win->leave_tracked) return;
        // Tracking works once per request. It is cleared before the message is sent, so a handler
        // may ask for it again.
        win->leave_tracked = false;
    }
    send_message(w, WM_MOUSELEAVE);
}

void reset_window_system() {
    // Windows are dropped without WM_DESTROY. The handle counter is not reset, so a handle kept
    // from before matches no new window.
    Lock lock(sys().mutex);
    System& s = sys();
    s.classes.clear();
    s.windows.clear();
    s.queues.clear();
    s.timers.clear();
    s.keys_down.clear();
    s.focus = s.capture = 0;
    s.cursor = 0;
    s.clip.reset();
    s.cursor_pos = {};
    s.screen = nullptr;
    reset_system_settings();
}

}  // namespace ferrant::platform::gui
