// The focus cell and the selection: moving the focus and what it repaints, blocks, rows
// and columns chosen by the mouse, the headers and the keys, Ctrl adding to and taking
// from a selection, and what is redrawn.
#include "tests/controls/grid_host.h"

namespace ferrant::test {
namespace {

class SelectTest : public GridHost {
  protected:
    // 4 x 4 cells of 40 x 20 with one fixed row and column.
    std::unique_ptr<CGridCtrl> make() {
        auto g = grid(4, 4, 1, 1, {0, 0, 200, 100}, 20, 40);
        gui::set_focus(g->hwnd());
        return g;
    }
    static void click(const CGridCtrl& g, CCellID c, gui::WParam flags = 0) {
        const gui::LParam at = gui::point_param({c.col * 40 + 5, c.row * 20 + 5});
        gui::send_message(g.hwnd(), gui::WM_LBUTTONDOWN, flags, at);
        gui::send_message(g.hwnd(), gui::WM_LBUTTONUP, flags, at);
    }
    static void key(const CGridCtrl& g, int vk, bool shift = false) {
        gui::set_key_down(gui::VK_SHIFT, shift);
        gui::send_message(g.hwnd(), gui::WM_KEYDOWN, gui::WParam(vk));
        gui::set_key_down(gui::VK_SHIFT, false);
    }
    static std::vector<CCellID> marked(const CGridCtrl& g) {
        std::vector<CCellID> out;
        for (int r = 0; r < g.GetRowTotal(); ++r)
            for (int c = 0; c < g.GetColumnTotal(); ++c)
                if (g.CellIsMarked(r, c)) {
                    EXPECT_TRUE(g.ReadCellState(r, c) & GRIDSTATE_SELECTED);
                    out.push_back({r, c});
                }
        return out;
    }
};

TEST_F(SelectTest, TheFocusMovesOutOfTheFixedCellsAndRepaintsItsHeadings) {
    for (bool track : {true, false}) {
        auto g = make();
        g->SetTrackFocusCell(track);
        g->SetFocusCell({1, 1});
        dc.clear();
        // Row 0 is fixed: the focus is raised to row 1, and only the column changes.
        EXPECT_EQ(g->MoveFocusTo(0, 2), (CCellID{1, 1}));
        EXPECT_EQ(g->GetFocusCell(), (CCellID{1, 2}));
        EXPECT_TRUE(g->ReadCellState(1, 2) & GRIDSTATE_FOCUSED);
        EXPECT_FALSE(g->ReadCellState(1, 1) & GRIDSTATE_FOCUSED);
        EXPECT_TRUE(logged("frame_rect 80 20 119 39 000000"));  // the new focus cell, framed
        // The new column's heading is drawn sunken; the row's heading is left alone.
        EXPECT_EQ(logged_starting("draw_edge"), track ? 1u : 0u);
        EXPECT_EQ(g->MoveFocusTo(1, 2), (CCellID{1, 2}));
        EXPECT_EQ(g->MoveFocusTo(-1, -1), (CCellID{1, 2}));
        EXPECT_FALSE(g->ReadCellState(1, 2) & GRIDSTATE_FOCUSED);
    }
}

TEST_F(SelectTest, CtrlAddsToTheSelectionAndCtrlClickOnASelectedCellTakesItOut) {
    auto g = make();
    click(*g, {1, 1});
    click(*g, {3, 3}, gui::MK_CONTROL);
    EXPECT_EQ(marked(*g), (std::vector<CCellID>{{1, 1}, {3, 3}}));
    click(*g, {1, 1}, gui::MK_CONTROL);
    EXPECT_EQ(marked(*g), (std::vector<CCellID>{{3, 3}}));
    EXPECT_EQ(g->GetFocusCell(), (CCellID{1, 1}));
    click(*g, {2, 2});
    EXPECT_EQ(marked(*g), (std::vector<CCellID>{{2, 2}}));
}

TEST_F(SelectTest, InListModeRowsAreSelectedAndTakenOutWhole) {
    auto g = make();
    g->SetRowSelectMode(true);
    click(*g, {2, 1});
    click(*g, {1, 3}, gui::MK_CONTROL);
    EXPECT_EQ(g->MarkedBlock(), (CCellBlock{1, 1, 2, 3}));
    click(*g, {2, 2}, gui::MK_CONTROL);
    EXPECT_EQ(g->MarkedBlock(), (CCellBlock{1, 1, 1, 3}));
    // Shift+click extends from where the selection started, without the rest.
    click(*g, {3, 2}, gui::MK_SHIFT);
    EXPECT_EQ(g->MarkedBlock(), (CCellBlock{2, 1, 3, 3}));
    EXPECT_EQ(marked(*g).size(), 6u);
    // With single-row selection neither Ctrl nor Shift reaches past the clicked row.
    g->SetSingleRowSelection(true);
    click(*g, {1, 1});
    click(*g, {2, 1}, gui::MK_CONTROL);
    EXPECT_EQ(g->MarkedBlock(), (CCellBlock{2, 1, 2, 3}));
    click(*g, {3, 1}, gui::MK_SHIFT);
    EXPECT_EQ(g->MarkedBlock(), (CCellBlock{3, 1, 3, 3}));
}

TEST_F(SelectTest, HeaderClicksSelectColumnsRowsOrEverything) {
    struct Case {
        CCellID cell;
        bool enabled;
        CCellBlock block;
    };
    const Case cases[] = {
        {{0, 2}, true, {1, 2, 3, 2}},  // a fixed-row cell: its column
        {{2, 0}, true, {2, 1, 2, 3}},  // a fixed-column cell: its row
        {{0, 0}, true, {1, 1, 3, 3}},  // the corner: everything
        {{0, 2}, false, {}},          {{2, 0}, false, {}},
    };
    for (const Case& c : cases) {
        auto g = make();
        g->SetFixedRowSelection(c.enabled);
        g->SetFixedColumnSelection(c.enabled);
        click(*g, c.cell);
        EXPECT_EQ(g->MarkedBlock().IsValid() ? g->MarkedBlock() : CCellBlock{}, c.block)
            << c.cell.row << "," << c.cell.col;
        EXPECT_EQ(g->GetMouseMode(), CGridCtrl::MouseIdle);
    }
    // Dragging along the headings takes the columns passed; single-column selection only
    // the one under the pointer.
    for (bool single : {false, true}) {
        auto g = make();
        g->SetSingleColumnSelection(single);
        gui::send_message(g->hwnd(), gui::WM_LBUTTONDOWN, 0, gui::point_param({45, 5}));
        EXPECT_EQ(gui::capture(), g->hwnd());
        gui::send_message(g->hwnd(), gui::WM_MOUSEMOVE, 0, gui::point_param({125, 5}));
        gui::send_message(g->hwnd(), gui::WM_LBUTTONUP, 0, gui::point_param({125, 5}));
        EXPECT_EQ(g->MarkedBlock(), (CCellBlock{1, single ? 3 : 1, 3, 3}));
        EXPECT_EQ(g->GetFocusCell(), (CCellID{1, 3}));
    }
}

TEST_F(SelectTest, ShiftKeysExtendTheSelectionAndPlainKeysStartANewOne) {
    auto g = make();
    g->SetFocusCell({1, 1});
    key(*g, gui::VK_RIGHT);
    EXPECT_EQ(marked(*g), (std::vector<CCellID>{{1, 2}}));
    key(*g, gui::VK_DOWN, true);
    key(*g, gui::VK_DOWN, true);
    key(*g, gui::VK_RIGHT, true);
    EXPECT_EQ(g->MarkedBlock(), (CCellBlock{1, 2, 3, 3}));
    EXPECT_EQ(marked(*g).size(), 6u);
    // Shift+Tab starts afresh on the cell it reaches.
    key(*g, gui::VK_TAB, true);
    EXPECT_EQ(marked(*g), (std::vector<CCellID>{{3, 2}}));
    key(*g, gui::VK_UP);
    EXPECT_EQ(marked(*g), (std::vector<CCellID>{{2, 2}}));
}

TEST_F(SelectTest, SelectAllUnmarkAllAndSelectionOff) {
    auto g = make();
    gui::set_key_down(gui::VK_CONTROL, true);
    g->SetFocusCell({1, 1});
    gui::send_message(g->hwnd(), gui::WM_KEYDOWN, 'A');
    gui::set_key_down(gui::VK_CONTROL, false);
    EXPECT_EQ(marked(*g).size(), 9u);
    g->UnmarkAll();
    EXPECT_TRUE(marked(*g).empty());
    EXPECT_EQ(g->GetFocusCell(), CCellID{});
    gui::send_message(g->hwnd(), gui::WM_COMMAND, 0xE12A);
    EXPECT_EQ(marked(*g).size(), 9u);
    g->UnmarkAll();
    g->SetSelectionEnabled(false);
    click(*g, {2, 2});
    g->MarkAllCells();
    EXPECT_TRUE(marked(*g).empty());
}

TEST_F(SelectTest, OnlyCellsInViewAreRedrawn) {
    auto g = grid(40, 20, 1, 1, {0, 0, 200, 100}, 20, 40);
    gui::validate(g->hwnd());
    g->MarkBlock(1, 1, 39, 19);
    EXPECT_EQ(marked(*g).size(), 39u * 19u);
    const gui::Rect client = gui::client_rect(g->hwnd());
    const gui::Rect dirty = gui::invalid_rect(g->hwnd());
    EXPECT_FALSE(dirty.empty());
    EXPECT_LE(dirty.right, client.right + 1);
    EXPECT_LE(dirty.bottom, client.bottom + 1);
    // A forced redraw draws at once through one context instead.
    gui::validate(g->hwnd());
    dc.clear();
    g->MarkBlock(1, 1, 2, 2, true);
    EXPECT_TRUE(gui::invalid_rect(g->hwnd()).empty());
    EXPECT_GT(logged_starting("fill_rect"), 0u);
    EXPECT_EQ(marked(*g).size(), 4u);
}

}  // namespace
}  // namespace ferrant::test
