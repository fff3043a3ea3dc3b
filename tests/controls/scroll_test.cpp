// Scrolling the grid: the scroll-bar codes, scrolling a cell into view, the keys that move
// by pages and to the ends, and the auto-scroll timer of a selection dragged outside.
#include "platform/gui/controls.h"
#include "tests/controls/grid_host.h"

namespace ferrant::test {
namespace {

class ScrollTest : public GridHost {
  protected:
    // 20 rows of 10 and 10 columns of 30 pixels, one fixed row and column, in a 200 x 100
    // window: with both bars the client is 183 x 83, and both positions reach 117.
    std::unique_ptr<CGridCtrl> make() {
        auto g = grid(20, 10, 1, 1, {0, 0, 200, 100}, 10, 30);
        for (int r = 0; r < 20; ++r)
            for (int c = 0; c < 10; ++c) g->PutCellText(r, c, std::to_string(r * 100 + c));
        gui::set_focus(g->hwnd());
        return g;
    }
    static int vpos(const CGridCtrl& g) { return gui::scroll_info(g.hwnd(), gui::SB_VERT).pos; }
    static int hpos(const CGridCtrl& g) { return gui::scroll_info(g.hwnd(), gui::SB_HORZ).pos; }
    static void key(const CGridCtrl& g, int vk) {
        gui::send_message(g.hwnd(), gui::WM_KEYDOWN, gui::WParam(vk));
    }
    // The cell lies wholly inside the data area of the client.
    static bool wholly_shown(CGridCtrl& g, CCellID c) {
        gui::Rect r;
        const gui::Rect client = gui::client_rect(g.hwnd());
        return g.CellBounds(c.row, c.col, r) && r.left >= g.GetHeaderColumnPixels() &&
               r.top >= g.GetHeaderRowPixels() && r.right < client.right &&
               r.bottom < client.bottom;
    }
};

TEST_F(ScrollTest, ScrollBarCodes) {
    struct Case {
        uint32_t msg;
        gui::WParam code;
        int from, to;
    };
    const Case cases[] = {
        {gui::WM_VSCROLL, gui::SB_LINEDOWN, 0, 10},
        {gui::WM_VSCROLL, gui::SB_LINEUP, 30, 20},
        {gui::WM_VSCROLL, gui::SB_LINEUP, 0, 0},
        {gui::WM_VSCROLL, gui::SB_LINEDOWN, 117, 117},
        {gui::WM_VSCROLL, gui::SB_PAGEDOWN, 0, 73},  // client height less the fixed row
        {gui::WM_VSCROLL, gui::SB_PAGEUP, 50, 0},
        {gui::WM_VSCROLL, gui::SB_BOTTOM, 0, 117},
        {gui::WM_VSCROLL, gui::SB_TOP, 60, 0},
        {gui::WM_VSCROLL, gui::SB_ENDSCROLL, 60, 60},
        {gui::WM_HSCROLL, gui::SB_LINEDOWN, 0, 30},
        {gui::WM_HSCROLL, gui::SB_PAGEDOWN, 0, 117},  // 153 clamped
        {gui::WM_HSCROLL, gui::SB_LINEUP, 60, 30},
    };
    for (const Case& c : cases) {
        auto g = make();
        const int bar = c.msg == gui::WM_VSCROLL ? gui::SB_VERT : gui::SB_HORZ;
        g->SetScrollPos(bar, c.from);
        gui::validate(g->hwnd());
        gui::send_message(g->hwnd(), c.msg, c.code);
        EXPECT_EQ(gui::scroll_info(g->hwnd(), bar).pos, c.to) << c.msg << " " << c.code;
        // Only a move repaints, and then the fixed band stays.
        const gui::Rect dirty = gui::invalid_rect(g->hwnd());
        EXPECT_EQ(dirty.empty(), c.from == c.to);
        if (!dirty.empty() && c.code < gui::SB_TOP) {
            EXPECT_EQ(bar == gui::SB_VERT ? dirty.top : dirty.left, bar == gui::SB_VERT ? 10 : 30);
        }
    }
}

TEST_F(ScrollTest, LinesSkipHiddenRowsAndTheThumbMovesToItsTrackPosition) {
    auto g = make();
    g->SetRowPixels(1, 0);
    g->SetRowPixels(2, 25);
    gui::send_message(g->hwnd(), gui::WM_VSCROLL, gui::SB_LINEDOWN);
    EXPECT_EQ(vpos(*g), 25);
    EXPECT_EQ(g->TopLeftCell().row, 3);

    // The thumb is dragged; the position follows on the message.
    gui::ScrollInfo info = gui::scroll_info(g->hwnd(), gui::SB_VERT);
    info.track_pos = 65;
    gui::set_scroll_info(g->hwnd(), gui::SB_VERT, info);
    EXPECT_EQ(vpos(*g), 25);
    gui::send_message(g->hwnd(), gui::WM_VSCROLL, gui::SB_THUMBTRACK);
    EXPECT_EQ(vpos(*g), 65);
}

TEST_F(ScrollTest, ACellIsScrolledWhollyIntoView) {
    auto g = make();
    for (CCellID c : {CCellID{15, 8}, CCellID{19, 9}, CCellID{2, 3}, CCellID{1, 1}}) {
        g->ScrollCellIntoView(c.row, c.col);
        EXPECT_TRUE(wholly_shown(*g, c)) << c.row << "," << c.col;
    }
    EXPECT_EQ(vpos(*g), 0);
    EXPECT_EQ(hpos(*g), 0);
    // Nothing moves while drawing is off.
    g->SetRedraw(false);
    g->ScrollCellIntoView(19, 9);
    EXPECT_EQ(vpos(*g), 0);
}

TEST_F(ScrollTest, EditingACellOutOfViewScrollsItInFirst) {
    auto g = make();
    g->SetFocusCell({18, 7});
    key(*g, gui::VK_F2);
    EXPECT_TRUE(g->CellIsInEdit(18, 7));
    EXPECT_TRUE(wholly_shown(*g, {18, 7}));
    // A scroll ends the edit.
    gui::send_message(g->hwnd(), gui::WM_VSCROLL, gui::SB_TOP);
    EXPECT_FALSE(g->CellIsInEdit(18, 7));
}

TEST_F(ScrollTest, PageHomeAndEndKeys) {
    struct Case {
        std::vector<int> keys;
        bool ctrl;
        CCellID focus;
        int vpos, hpos;
    };
    const Case cases[] = {
        {{gui::VK_NEXT}, false, {9, 1}, 73, 0},  // eight rows scrolled by, eight moved
        {{gui::VK_NEXT, gui::VK_NEXT, gui::VK_NEXT}, false, {19, 1}, 117, 0},
        {{gui::VK_NEXT, gui::VK_PRIOR}, false, {1, 1}, 0, 0},
        {{gui::VK_END}, false, {1, 9}, 0, 117},
        {{gui::VK_END, gui::VK_HOME}, false, {1, 1}, 0, 0},
        {{gui::VK_END}, true, {19, 9}, 117, 117},
        {{gui::VK_END, gui::VK_HOME}, true, {1, 1}, 0, 0},
    };
    for (const Case& c : cases) {
        auto g = make();
        g->SetFocusCell({1, 1});
        gui::set_key_down(gui::VK_CONTROL, c.ctrl);
        for (int k : c.keys) key(*g, k);
        gui::set_key_down(gui::VK_CONTROL, false);
        EXPECT_EQ(g->GetFocusCell(), c.focus) << c.keys.size() << c.ctrl;
        EXPECT_EQ(vpos(*g), c.vpos);
        EXPECT_EQ(hpos(*g), c.hpos);
        EXPECT_TRUE(wholly_shown(*g, c.focus));
        EXPECT_EQ(g->MarkedBlock(),
                  (CCellBlock{c.focus.row, c.focus.col, c.focus.row, c.focus.col}));
    }
    // Page Up on the first row goes nowhere.
    auto top = make();
    top->SetFocusCell({1, 1});
    key(*top, gui::VK_PRIOR);
    EXPECT_EQ(top->GetFocusCell(), (CCellID{1, 1}));
    // End skips hidden columns back, Home hidden rows forward.
    auto g = make();
    g->SetColumnPixels(9, 0);
    g->SetRowPixels(1, 0);
    g->SetFocusCell({5, 5});
    key(*g, gui::VK_END);
    EXPECT_EQ(g->GetFocusCell(), (CCellID{5, 8}));
    gui::set_key_down(gui::VK_CONTROL, true);
    key(*g, gui::VK_HOME);
    gui::set_key_down(gui::VK_CONTROL, false);
    EXPECT_EQ(g->GetFocusCell(), (CCellID{2, 1}));
}

TEST_F(ScrollTest, ArrowsAndTabKeepTheFocusCellInView) {
    auto g = make();
    g->SetFocusCell({1, 1});
    for (int i = 0; i < 18; ++i) {
        key(*g, gui::VK_DOWN);
        ASSERT_TRUE(wholly_shown(*g, g->GetFocusCell())) << i;
    }
    for (int i = 0; i < 8; ++i) {
        key(*g, gui::VK_RIGHT);
        ASSERT_TRUE(wholly_shown(*g, g->GetFocusCell())) << i;
    }
    EXPECT_EQ(g->GetFocusCell(), (CCellID{19, 9}));
    // Shift+Tab at the row start wraps to the end of the row above, in view.
    g->SetFocusCell({19, 1});
    g->ScrollCellIntoView(19, 1);
    gui::set_key_down(gui::VK_SHIFT, true);
    key(*g, gui::VK_TAB);
    gui::set_key_down(gui::VK_SHIFT, false);
    EXPECT_EQ(g->GetFocusCell(), (CCellID{18, 9}));
    EXPECT_TRUE(wholly_shown(*g, {18, 9}));
    for (int i = 0; i < 18; ++i) key(*g, gui::VK_UP);
    EXPECT_EQ(g->GetFocusCell(), (CCellID{1, 9}));
    EXPECT_EQ(vpos(*g), 0);
}

TEST_F(ScrollTest, TheAutoScrollTimerFollowsThePointerOutOfTheDataArea) {
    auto g = make();
    auto tick = [&] { gui::send_message(g->hwnd(), gui::WM_TIMER, CGridCtrl::kAutoScrollTimer); };
    gui::send_message(g->hwnd(), gui::WM_LBUTTONDOWN, 0, gui::point_param({45, 25}));  // (2, 1)
    // Below the client: a row down at each tick, the block down to the bottom edge.
    gui::set_cursor_pos({45, 150});
    for (int i = 0; i < 12; ++i) tick();
    EXPECT_EQ(g->GetFocusCell(), (CCellID{14, 1}));
    EXPECT_GT(vpos(*g), 0);
    const int bottom = g->CellAtPoint({45, 82}).row;
    EXPECT_EQ(g->MarkedBlock(), (CCellBlock{2, 1, bottom, 1}));
    // Right of it as well: a column right, the block out to the right edge.
    gui::set_cursor_pos({250, 150});
    tick();
    EXPECT_EQ(g->GetFocusCell(), (CCellID{15, 2}));
    EXPECT_EQ(g->MarkedBlock().max_col, g->CellAtPoint({182, 82}).col);
    // Above the fixed row: back up.
    gui::set_cursor_pos({100, 5});
    tick();
    EXPECT_EQ(g->GetFocusCell(), (CCellID{14, 2}));
    EXPECT_EQ(g->MarkedBlock().max_row, g->CellAtPoint({100, 10}).row);
    gui::send_message(g->hwnd(), gui::WM_LBUTTONUP, 0, gui::point_param({100, 5}));
    EXPECT_FALSE(gui::kill_timer(g->hwnd(), CGridCtrl::kAutoScrollTimer));
}

}  // namespace
}  // namespace ferrant::test
