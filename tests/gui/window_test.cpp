// Windows, the queue, painting, focus, capture, timers and scroll bars of the headless
// window system.
#include "platform/gui/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/recording_dc.h"
#include "platform/gui/system.h"
#include "tests/support/fake_clock.h"

namespace gui = ferrant::platform::gui;

namespace {

// Drives the headless window system through its public calls and checks what window procedures
// receive. Windows made by the fixture share one procedure, which appends each message to a common
// log and then passes it to the default handling. Tests clear that log after their setup, act, and
// compare what arrived, either in full order or filtered by window. Windows, focus and queue are
// state of the window system itself, so it is reset before and after every test.
struct Seen {
    gui::Hwnd hwnd;
    uint32_t msg;
    gui::WParam wp;
    gui::LParam lp;
};

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gui::reset_window_system();
        // The reset comes first and "Plain" is registered after it, because make() creates its
        // windows from that class.
        ASSERT_TRUE(gui::register_class({"Plain", 0, gui::IDC_ARROW, 0}));
    }
    // The procedures hold a pointer to this fixture, so the reset runs while the log they write to
    // still exists.
    void TearDown() override { gui::reset_window_system(); }

    gui::Hwnd make(gui::Hwnd parent = 0, uint32_t style = gui::WS_VISIBLE,
                   gui::Rect rect = {0, 0, 100, 50}) {
        const gui::Hwnd w = gui::create_window({"Plain", "", style, 0, rect, parent, 0, 7});
        gui::set_window_proc(w, [this](gui::Hwnd h, uint32_t m, gui::WParam wp, gui::LParam lp) {
            seen.push_back({h, m, wp, lp});
            return gui::default_window_proc(h, m, wp, lp) + (m == 0x400 ? 42 : 0);
        });
        gui::validate(w);  // as painted once
        return w;
    }
    std::vector<uint32_t> messages_of(gui::Hwnd w) const {
        std::vector<uint32_t> out;
        for (const Seen& s : seen)
            if (s.hwnd == w) out.push_back(s.msg);
        return out;
    }

    std::vector<Seen> seen;
};

TEST_F(WindowTest, ClassesAndCreation) {
    EXPECT_FALSE(gui::register_class({"Plain", 0, 0, 0}));
    // An unknown class and a parent handle that names no window both yield handle 0.
    EXPECT_EQ(gui::create_window({"Unknown", "", 0, 0, {}, 0, 0, 0}), 0u);
    EXPECT_EQ(gui::create_window({"Plain", "", 0, 0, {}, 0x9999, 0, 0}), 0u);
    const gui::Hwnd parent = make();
    const gui::Hwnd child = make(parent, gui::WS_CHILD);
    EXPECT_EQ(gui::parent_of(child), parent);
    EXPECT_EQ(gui::owner_of(child), parent);
    EXPECT_EQ(gui::control_id(child), 7);
    EXPECT_EQ(gui::window_class_name(child), "Plain");
    EXPECT_FALSE(gui::is_visible(child));
}

TEST_F(WindowTest, DestroyReachesTheParentBeforeItsChildren) {
    const gui::Hwnd parent = make();
    const gui::Hwnd child = make(parent);
    const gui::Hwnd grandchild = make(child);
    gui::set_focus(grandchild);
    ASSERT_TRUE(gui::destroy_window(parent));
    std::vector<gui::Hwnd> order;
    for (const Seen& s : seen)
        if (s.msg == gui::WM_DESTROY) order.push_back(s.hwnd);
    EXPECT_EQ(order, (std::vector<gui::Hwnd>{parent, child, grandchild}));
    EXPECT_FALSE(gui::is_window(child));
    EXPECT_EQ(gui::focus(), 0u);
    // The handle is stale by now: the send gives 0, not 42, so the procedure no longer runs.
    EXPECT_EQ(gui::send_message(child, 0x400), 0);
}

TEST_F(WindowTest, QueueSendsPostsAndPaintsOnTheNextPump) {
    const gui::Hwnd shown = make();
    const gui::Hwnd hidden = make(0, 0);
    EXPECT_EQ(gui::send_message(shown, 0x400), 42);
    ASSERT_TRUE(gui::post_message(shown, 0x401, 1, 2));
    gui::Rect part{10, 10, 500, 20};
    gui::invalidate(shown, &part);
    gui::invalidate(hidden);
    EXPECT_EQ(gui::invalid_rect(shown), (gui::Rect{10, 10, 100, 20}));  // cut to the client
    seen.clear();
    // The two are the posted 0x401 and the paint of the shown window. The hidden window was
    // invalidated too, but gets no paint.
    EXPECT_EQ(gui::pump_messages(), 2);
    EXPECT_EQ(messages_of(shown), (std::vector<uint32_t>{0x401, gui::WM_PAINT}));
    EXPECT_TRUE(messages_of(hidden).empty());
    EXPECT_TRUE(gui::invalid_rect(shown).empty());
    EXPECT_EQ(gui::pump_messages(), 0);
}

TEST_F(WindowTest, BeginPaintLendsTheInvalidPartAndValidates) {
    gui::RecordingDc dc;
    gui::set_screen_context(&dc);
    const gui::Hwnd w = make();
    gui::Rect part{5, 6, 20, 30};
    gui::invalidate(w, &part);
    {
        // The lease lives in its own block because the colour is restored when it ends, which the
        // check after the block relies on.
        gui::DcLease lease = gui::begin_paint(w);
        ASSERT_TRUE(lease);
        EXPECT_EQ(lease->clip_box(), part);
        lease->set_text_colour(0x123456);
    }
    EXPECT_EQ(dc.text_colour(), 0u);  // the lease restores what it changed
    EXPECT_TRUE(gui::invalid_rect(w).empty());
    EXPECT_EQ(gui::get_dc(w)->clip_box(), (gui::Rect{0, 0, 100, 50}));
    // The context is a local that is gone before TearDown runs, so its pointer is withdrawn here.
    // With no screen context, get_dc gives an empty lease.
    gui::set_screen_context(nullptr);
    EXPECT_FALSE(gui::get_dc(w));
}

TEST_F(WindowTest, AChildIsLentTheScreenAtItsPlaceAndCutByItsParents) {
    gui::RecordingDc dc;
    gui::set_screen_context(&dc);
    const gui::Hwnd top = make(0, gui::WS_VISIBLE, {10, 5, 110, 55});
    const gui::Hwnd child = make(top, gui::WS_CHILD | gui::WS_VISIBLE, {30, 20, 130, 40});
    const gui::Hwnd inner = make(child, gui::WS_CHILD | gui::WS_VISIBLE, {-5, 2, 15, 12});
    struct Case {
        gui::Hwnd w;
        gui::Point offset;
        gui::Rect clip;
    };
    for (const Case& c : {Case{top, {10, 5}, {0, 0, 100, 50}},
                          Case{child, {40, 25}, {0, 0, 70, 20}},  // the parent ends at 100
                          Case{inner, {35, 27}, {5, 0, 20, 10}}}) {
        const gui::DcLease lease = gui::get_dc(c.w);
        EXPECT_EQ(lease->viewport_origin(), c.offset);
        EXPECT_EQ(lease->clip_box(), c.clip);
    }
    EXPECT_EQ(dc.viewport_origin(), (gui::Point{0, 0}));  // given back with the lease
    gui::validate(child);
    gui::Rect part{60, 0, 100, 10};
    gui::invalidate(child, &part);
    EXPECT_EQ(gui::begin_paint(child)->clip_box(), (gui::Rect{60, 0, 70, 10}));
}

TEST_F(WindowTest, ChildrenPaintAgainWhereTheyAppearMoveOrAreCovered) {
    const gui::Hwnd fresh = gui::create_window({"Plain", "", gui::WS_VISIBLE, 0, {0, 0, 9, 8}});
    EXPECT_EQ(gui::invalid_rect(fresh), (gui::Rect{0, 0, 9, 8}));
    const gui::Hwnd parent = make(0, gui::WS_VISIBLE, {0, 0, 200, 100});
    const gui::Hwnd child = make(parent, gui::WS_CHILD, {10, 10, 30, 20});
    auto settle = [&] {
        gui::validate(parent);
        gui::validate(child);
    };
    settle();
    gui::show_window(child, true);
    EXPECT_EQ(gui::invalid_rect(child), (gui::Rect{0, 0, 20, 10}));
    settle();
    gui::show_window(child, true);  // no change: nothing to paint
    EXPECT_TRUE(gui::invalid_rect(child).empty());
    gui::move_window(child, {50, 40, 70, 50});
    EXPECT_EQ(gui::invalid_rect(parent), (gui::Rect{10, 10, 70, 50}));  // old and new place
    EXPECT_EQ(gui::invalid_rect(child), (gui::Rect{0, 0, 20, 10}));
    settle();
    gui::Rect over{60, 0, 200, 45};
    gui::invalidate(parent, &over);  // the parent paints over the child's top half
    EXPECT_EQ(gui::invalid_rect(child), (gui::Rect{10, 0, 20, 5}));
    settle();
    gui::show_window(child, false);
    EXPECT_EQ(gui::invalid_rect(parent), (gui::Rect{50, 40, 70, 50}));
    gui::invalidate(parent);
    EXPECT_TRUE(gui::invalid_rect(child).empty());  // hidden children are left alone
    gui::pump_messages();
    EXPECT_EQ(messages_of(child), (std::vector<uint32_t>{}));
}

TEST_F(WindowTest, FocusAndCaptureTellBothSides) {
    const gui::Hwnd a = make(), b = make();
    gui::set_focus(a);
    seen.clear();
    EXPECT_EQ(gui::set_focus(b), a);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].hwnd, a);
    EXPECT_EQ(seen[0].msg, gui::WM_KILLFOCUS);
    EXPECT_EQ(seen[0].wp, b);
    EXPECT_EQ(seen[1].hwnd, b);
    EXPECT_EQ(seen[1].msg, gui::WM_SETFOCUS);
    EXPECT_EQ(seen[1].wp, a);

    gui::set_capture(a);
    seen.clear();
    gui::set_capture(b);
    gui::release_capture();
    // The capture passes from a to b and then to nobody, and each time the window losing it is
    // told. The first message carries b, the new holder, in lp.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].hwnd, a);
    EXPECT_EQ(seen[0].msg, gui::WM_CAPTURECHANGED);
    EXPECT_EQ(seen[0].lp, gui::LParam(b));
    EXPECT_EQ(seen[1].hwnd, b);
    EXPECT_EQ(gui::capture(), 0u);
}

TEST_F(WindowTest, TimersFireFromTheInjectedClock) {
    ferrant::test::FakeClock clock;
    const gui::Hwnd w = make();
    ASSERT_TRUE(gui::set_timer(w, 5, 25));
    seen.clear();
    EXPECT_EQ(gui::pump_messages(), 0);
    clock.advance_ms(25);
    EXPECT_EQ(gui::pump_messages(), 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].msg, gui::WM_TIMER);
    EXPECT_EQ(seen[0].wp, 5u);
    // The timer fired at 25 ms and is next due at 50, so 49 gives nothing and one more millisecond
    // fires it.
    clock.advance_ms(24);
    EXPECT_EQ(gui::pump_messages(), 0);
    clock.advance_ms(1);
    EXPECT_EQ(gui::pump_messages(), 1);
    EXPECT_TRUE(gui::kill_timer(w, 5));
    clock.advance_ms(100);
    EXPECT_EQ(gui::pump_messages(), 0);
}

TEST_F(WindowTest, ScrollBarsShrinkTheClientAndClampThePosition) {
    const gui::Hwnd w = make();
    gui::show_scroll_bar(w, gui::SB_BOTH, true);
    // A bar takes 17 pixels: 100 - 17 = 83 across and 50 - 17 = 33 down. Hiding the horizontal bar
    // gives back the height.
    EXPECT_EQ(gui::client_rect(w), (gui::Rect{0, 0, 83, 33}));
    gui::show_scroll_bar(w, gui::SB_HORZ, false);
    EXPECT_EQ(gui::client_rect(w), (gui::Rect{0, 0, 83, 50}));
    // With range 0 to 99 and a page of 10, the last position is 99 - 10 + 1 = 90, so both 500 and
    // 95 are cut to it.
    gui::set_scroll_info(w, gui::SB_VERT, {0, 99, 10, 500, 95});
    EXPECT_EQ(gui::scroll_info(w, gui::SB_VERT), (gui::ScrollInfo{0, 99, 10, 90, 90}));

    seen.clear();
    gui::move_window(w, {0, 0, 200, 50});
    ASSERT_EQ(messages_of(w), std::vector<uint32_t>{gui::WM_SIZE});
    // The low word is the client width without the vertical bar, 200 - 17 = 183, and the high word
    // is the height.
    EXPECT_EQ(seen[0].lp, gui::LParam(183 | (50 << 16)));
}

TEST_F(WindowTest, InputStateAndSinks) {
    gui::set_key_down(0x11, true);
    EXPECT_EQ(gui::key_state(0x11), int16_t(0x8000));
    gui::set_key_down(0x11, false);
    EXPECT_EQ(gui::key_state(0x11), 0);
    EXPECT_EQ(gui::set_cursor(gui::IDC_ARROW), 0);
    const gui::Rect clip{1, 2, 3, 4};
    gui::clip_cursor(&clip);
    EXPECT_EQ(gui::cursor_clip(), clip);

    const gui::Hwnd w = make();
    gui::track_mouse_leave(w);
    gui::leave_mouse(w);
    // Tracking ends with the first leave, so this second one adds no message.
    gui::leave_mouse(w);
    EXPECT_EQ(messages_of(w), std::vector<uint32_t>{gui::WM_MOUSELEAVE});

    gui::set_clipboard_text("a\tb");
    EXPECT_EQ(gui::clipboard_text(), "a\tb");
    gui::record_shell_open(true);
    EXPECT_TRUE(gui::shell_open("http://example.invalid/x y; rm -rf"));
    // The target comes back as one unchanged string, its space and semicolon included.
    EXPECT_EQ(gui::recorded_shell_opens(),
              std::vector<std::string>{"http://example.invalid/x y; rm -rf"});
    EXPECT_EQ(gui::control_library_version(), 6);
    EXPECT_EQ(gui::wheel_scroll_lines(), 3);
}

}  // namespace
