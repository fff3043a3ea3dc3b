// The grid's mouse: message scripts checked through the capture, the timers, the cursor,
// the tooltip, the shell-open sink and the owner's notices.
#include "platform/gui/controls.h"
#include "platform/gui/system.h"
#include "tests/controls/grid_host.h"

namespace ferrant::test {
namespace {

class MouseTest : public GridHost {
  protected:
    // 4 x 3 cells of 40 x 20 with one fixed row and column; (r, 1) holds "link r".
    std::unique_ptr<CGridCtrl> make() {
        auto g = grid(4, 3, 1, 1, {0, 0, 200, 100}, 20, 40);
        for (int r = 0; r < 4; ++r) g->PutCellText(r, 1, "link " + std::to_string(r));
        g->tooltip().Create(g->hwnd());
        gui::record_shell_open(true);
        notices.clear();
        return g;
    }
    static void send(const CGridCtrl& g, uint32_t msg, gui::Point p, gui::WParam flags = 0) {
        gui::send_message(g.hwnd(), msg, flags, gui::point_param(p));
    }
    // Killing a timer succeeds only while it runs.
    static bool timer_running(const CGridCtrl& g) {
        return gui::kill_timer(g.hwnd(), CGridCtrl::kAutoScrollTimer);
    }
};

TEST_F(MouseTest, AClickOnTheFocusCellOpensTheEditorOnRelease) {
    auto g = make();
    g->SetFocusCell({1, 1});
    send(*g, gui::WM_LBUTTONDOWN, {50, 25});
    EXPECT_EQ(g->GetMouseMode(), CGridCtrl::MousePrepareEdit);
    EXPECT_FALSE(g->CellIsInEdit(1, 1));
    send(*g, gui::WM_LBUTTONUP, {50, 25});
    ASSERT_TRUE(g->CellIsInEdit(1, 1));
    EXPECT_EQ(gui::edit_selection(gui::focus()), (std::pair{6, 6}));
    EXPECT_EQ(g->GetMouseMode(), CGridCtrl::MouseIdle);
}

TEST_F(MouseTest, CtrlClickOnALinkRowOpensItsSecondCellAndSelectsNothing) {
    auto g = make();
    g->PutCellData(2, 0, GRID_ROWDATA_LINK);
    send(*g, gui::WM_LBUTTONDOWN, {90, 45}, gui::MK_CONTROL);
    send(*g, gui::WM_LBUTTONUP, {90, 45}, gui::MK_CONTROL);
    EXPECT_EQ(gui::recorded_shell_opens(), (std::vector<std::string>{"link 2"}));
    EXPECT_FALSE(g->MarkedBlock().IsValid());
    EXPECT_FALSE(g->CellIsInEdit(2, 2));

    // Hover: Ctrl shows the hand and no tip; without Ctrl the tip stands off the pointer.
    send(*g, gui::WM_MOUSEMOVE, {90, 45}, gui::MK_CONTROL);
    EXPECT_EQ(gui::current_cursor(), gui::IDC_HAND);
    EXPECT_FALSE(g->tooltip().visible());
    send(*g, gui::WM_MOUSEMOVE, {50, 45});
    EXPECT_TRUE(g->tooltip().visible());
    EXPECT_EQ(gui::window_rect(g->tooltip().hwnd()).left, 60);
    EXPECT_EQ(gui::window_rect(g->tooltip().hwnd()).top, 20);
    send(*g, gui::WM_MOUSEMOVE, {50, 65});  // not a link row
    EXPECT_FALSE(g->tooltip().visible());
}

TEST_F(MouseTest, SelectionHoldsTheCaptureAndTheTimerUntilReleaseOrLoss) {
    for (bool lose : {false, true}) {
        auto g = make();
        send(*g, gui::WM_LBUTTONDOWN, {50, 25});
        EXPECT_EQ(gui::capture(), g->hwnd());
        send(*g, gui::WM_MOUSEMOVE, {90, 65}, 0);
        EXPECT_EQ(g->MarkedBlock(), (CCellBlock{1, 1, 3, 2}));
        if (lose) {
            gui::set_capture(owner);
        } else {
            send(*g, gui::WM_LBUTTONUP, {90, 65});
            EXPECT_EQ(notices.back(), (Notice{NM_CLICK, 1, 1}));
            EXPECT_EQ(gui::capture(), 0u);
        }
        EXPECT_EQ(g->GetMouseMode(), CGridCtrl::MouseIdle);
        EXPECT_FALSE(timer_running(*g));
    }
}

TEST_F(MouseTest, ADividerDraggedPastTheColumnEdgeGivesTheSmallestWidth) {
    for (bool zero : {true, false}) {
        auto g = make();
        g->SetAllowZeroWidth(zero);
        send(*g, gui::WM_MOUSEMOVE, {79, 5});
        EXPECT_EQ(gui::current_cursor(), gui::IDC_SIZEWE);
        send(*g, gui::WM_LBUTTONDOWN, {79, 5});
        EXPECT_EQ(g->GetMouseMode(), CGridCtrl::MouseSizingColumn);
        EXPECT_EQ(gui::capture(), g->hwnd());
        EXPECT_TRUE(gui::cursor_clip().has_value());
        send(*g, gui::WM_LBUTTONUP, {20, 5});
        EXPECT_EQ(g->GetColumnPixels(1), zero ? 0 : 1);
        EXPECT_FALSE(gui::cursor_clip().has_value());
    }
}

TEST_F(MouseTest, AWheelNotchPostsOneMessagePerScrollLine) {
    auto g = make();
    gui::set_wheel_scroll_lines(3);
    gui::send_message(g->hwnd(), gui::WM_MOUSEWHEEL, gui::WParam(uint16_t(-120)) << 16);
    std::vector<gui::WParam> codes;
    gui::validate(g->hwnd());
    gui::Message m;
    while (gui::peek_message(m)) {
        if (m.message == gui::WM_VSCROLL) codes.push_back(m.wparam);
        gui::validate(m.hwnd);
    }
    EXPECT_EQ(codes, (std::vector<gui::WParam>{1, 1, 1}));
}

}  // namespace
}  // namespace ferrant::test
