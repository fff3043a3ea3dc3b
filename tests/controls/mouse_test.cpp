// The grid's mouse: message scripts checked through the capture, the timers, the cursor,
// the tooltip, the shell-open sink and the owner's notices.
#include "platform/gui/controls.h"
#include "platform/gui/system.h"
#include "tests/controls/grid_host.h"

namespace ferrant::test {
namespace {

// Drives the grid with synthetic mouse messages and checks what each leaves behind in the mouse
// mode, capture, cursor, tooltip, selection, sizes and owner notices. Tests start from make(),
// whose geometry turns points into cells: columns begin at x = 0, 40 and 80 and end at 120, rows
// begin at y = 0, 20, 40 and 60 and end at 80, so {90, 45} is cell (2, 2) and {150, 90} hits none.
// The window system and the notices belong to the fixture and outlive a single grid, so tests that
// loop build a new grid in each pass. Changing the default sizes shifts the points in the scripts.
class MouseTest : public GridHost {
  protected:
    // 4 x 3 cells of 40 x 20 with one fixed row and column; (r, 1) holds "link r".
    std::unique_ptr<CGridCtrl> make() {
        auto g = grid(4, 3, 1, 1, {0, 0, 200, 100}, 20, 40);
        for (int r = 0; r < 4; ++r) g->PutCellText(r, 1, "link " + std::to_string(r));
        g->tooltip().Create(g->hwnd());
        gui::record_shell_open(true);
        // Some tests compare the whole notice list, so whatever the setup caused must be gone
        // before the script starts.
        notices.clear();
        return g;
    }
    // Points are client coordinates. The result is dropped; tests that check a message's return
    // value call gui::send_message themselves.
    static void send(const CGridCtrl& g, uint32_t msg, gui::Point p, gui::WParam flags = 0) {
        gui::send_message(g.hwnd(), msg, flags, gui::point_param(p));
    }
    // Killing a timer succeeds only while it runs.
    static bool timer_running(const CGridCtrl& g) {
        // The query stops a running timer, so a second call would return false. Ask once, after
        // the script has ended.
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
    // The editor holds the focus, and its caret stands behind the six characters of "link 1" with
    // nothing selected.
    EXPECT_EQ(gui::edit_selection(gui::focus()), (std::pair{6, 6}));
    EXPECT_EQ(g->GetMouseMode(), CGridCtrl::MouseIdle);
}

TEST_F(MouseTest, CtrlClickOnALinkRowOpensItsSecondCellAndSelectsNothing) {
    auto g = make();
    // The link mark is stored in column 0 and applies to the whole row: the click below lands on
    // the empty cell (2, 2), yet the text opened is that of (2, 1).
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
    // The tip's left edge is 10 right of the pointer (50 + 10) and its top 25 above it (45 - 25).
    EXPECT_EQ(gui::window_rect(g->tooltip().hwnd()).left, 60);
    EXPECT_EQ(gui::window_rect(g->tooltip().hwnd()).top, 20);
    send(*g, gui::WM_MOUSEMOVE, {50, 65});  // not a link row
    EXPECT_FALSE(g->tooltip().visible());
}

TEST_F(MouseTest, TheLinkTipSaysCtrlClickOverFullAndEmptyCells) {
    auto g = make();
    g->PutCellData(2, 0, GRID_ROWDATA_LINK);
    for (gui::Point p : {gui::Point{50, 45}, gui::Point{90, 45}}) {  // "link 2", then ""
        // Both points lie in row 2, so the second pass also checks that the tip stays when the
        // pointer passes from a cell with text to an empty one.
        send(*g, gui::WM_MOUSEMOVE, p);
        EXPECT_TRUE(g->tooltip().visible()) << p.x;
        EXPECT_EQ(g->tooltip().text(), "Ctrl+clic");
    }
}

TEST_F(MouseTest, HoverInVirtualModeOnlyWhenAskedFor) {
    for (bool hover : {false, true}) {
        auto g = make();
        g->SetCallbackMode(true);
        // The counts, fixed cells and sizes are set again after the switch to virtual mode, so
        // that {50, 45} falls in cell (2, 1) as before.
        g->SetRowTotal(4);
        g->SetColumnTotal(3);
        g->SetHeaderRowTotal(1);
        g->SetHeaderColumnTotal(1);
        for (int r = 0; r < 4; ++r) g->SetRowPixels(r, 20);
        for (int c = 0; c < 3; ++c) g->SetColumnPixels(c, 40);
        // In virtual mode the row data comes from the owner; answering for column 0 makes each row
        // a link row.
        display = [](GRIDITEM& item) {
            if (item.col == 0) item.data = GRID_ROWDATA_LINK;
        };
        g->SetVirtualModeHover(hover);
        send(*g, gui::WM_MOUSEMOVE, {50, 45});
        EXPECT_EQ(g->tooltip().visible(), hover);
    }
}

TEST_F(MouseTest, AReleaseOutsideEveryCellStillReportsTheClick) {
    auto g = make();
    send(*g, gui::WM_LBUTTONDOWN, {150, 90});
    send(*g, gui::WM_LBUTTONUP, {150, 90});
    // The full list is compared, so the order counts too: the selection notice comes before the
    // click, both with -1 for row and column.
    EXPECT_EQ(notices, (std::vector<Notice>{{GRIDN_SELCHANGED, -1, -1}, {NM_CLICK, -1, -1}}));
}

TEST_F(MouseTest, SelectionHoldsTheCaptureAndTheTimerUntilReleaseOrLoss) {
    for (bool lose : {false, true}) {
        auto g = make();
        send(*g, gui::WM_LBUTTONDOWN, {50, 25});
        EXPECT_EQ(gui::capture(), g->hwnd());
        // The move carries no button flag; the selection still grows from the pressed cell (1, 1)
        // to (3, 2), because the grid goes by its own mode.
        send(*g, gui::WM_MOUSEMOVE, {90, 65}, 0);
        EXPECT_EQ(g->MarkedBlock(), (CCellBlock{1, 1, 3, 2}));
        if (lose) {
            // Another window taking the capture must end the operation just as a release does,
            // though no button-up message arrives.
            gui::set_capture(owner);
        } else {
            send(*g, gui::WM_LBUTTONUP, {90, 65});
            // The click is reported for the cell where the button went down, not for (3, 2), where
            // it came up.
            EXPECT_EQ(notices.back(), (Notice{NM_CLICK, 1, 1}));
            EXPECT_EQ(gui::capture(), 0u);
        }
        EXPECT_EQ(g->GetMouseMode(), CGridCtrl::MouseIdle);
        EXPECT_FALSE(timer_running(*g));
    }
}

// The release lies before the start of the sized column or row: 20 - 40 = -20 for the column, 10 -
// 20 = -10 for the row. Such a negative size becomes 0 where zero sizes are allowed, else 1.
TEST_F(MouseTest, ADividerDraggedPastTheEdgeGivesTheSmallestSize) {
    // Column 1's right divider in the fixed row; row 1's bottom divider in the fixed column.
    struct Case {
        bool columns;
        gui::Point divider, release;
        int cursor;
    };
    const Case cases[] = {
        {true, {79, 5}, {20, 5}, gui::IDC_SIZEWE},
        {false, {5, 39}, {5, 10}, gui::IDC_SIZENS},
    };
    for (const Case& c : cases)
        for (bool zero : {true, false}) {
            auto g = make();
            g->SetAllowZeroWidth(zero);
            g->SetAllowZeroHeight(zero);
            send(*g, gui::WM_MOUSEMOVE, c.divider);
            EXPECT_EQ(gui::current_cursor(), c.cursor);
            // A result of 1 means the grid handled the message, so default handling does not
            // replace the sizing cursor.
            EXPECT_EQ(gui::send_message(g->hwnd(), gui::WM_SETCURSOR, g->hwnd(), gui::HTCLIENT), 1);
            EXPECT_EQ(gui::current_cursor(), c.cursor);
            // Clears the log so that the count below covers the drag alone.
            dc.clear();
            send(*g, gui::WM_LBUTTONDOWN, c.divider);
            EXPECT_EQ(g->GetMouseMode(),
                      c.columns ? CGridCtrl::MouseSizingColumn : CGridCtrl::MouseSizingRow);
            EXPECT_EQ(gui::capture(), g->hwnd());
            EXPECT_TRUE(gui::cursor_clip().has_value());
            send(*g, gui::WM_MOUSEMOVE, c.release);
            send(*g, gui::WM_LBUTTONUP, c.release);
            // The line is drawn, moved (erased and drawn) and erased: an even count.
            EXPECT_EQ(logged_starting("invert_rect"), 4u);
            EXPECT_EQ(c.columns ? g->GetColumnPixels(1) : g->GetRowPixels(1), zero ? 0 : 1);
            EXPECT_FALSE(gui::cursor_clip().has_value());
        }
}

// The new size is the release point minus the start of the sized column or row, not the distance
// dragged. With column 1 hidden, a release at x = 60 gives it 60 - 40 = 20, or gives column 0 60 -
// 0 = 60. For rows, a release at y = 30 gives 30 - 20 = 10 or 30 - 0 = 30. With resizing off, the
// drag changes nothing.
TEST_F(MouseTest, DividersFollowTheResizingFlags) {
    // Column 1 (row 1) is hidden: the divider at the start of column 2 (row 2) sizes it,
    // or, with resizing of hidden ones off, the visible one before it.
    struct Case {
        bool columns;
        bool resize, hidden;
        gui::Point divider, release;
        std::vector<int> sizes;  // of the first three columns (rows) after the drag
    };
    const Case cases[] = {
        {true, true, true, {41, 5}, {60, 5}, {40, 20, 40}},
        {true, true, false, {41, 5}, {60, 5}, {60, 0, 40}},
        {true, false, true, {41, 5}, {60, 5}, {40, 0, 40}},
        {false, true, true, {5, 21}, {5, 30}, {20, 10, 20}},
        {false, true, false, {5, 21}, {5, 30}, {30, 0, 20}},
        {false, false, true, {5, 21}, {5, 30}, {20, 0, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << c.resize << c.hidden);
        auto g = make();
        if (c.columns) {
            g->SetColumnPixels(1, 0);
            g->SetColumnResize(c.resize);
            g->SetHiddenColumnResize(c.hidden);
        } else {
            g->SetRowPixels(1, 0);
            g->SetRowResize(c.resize);
            g->SetHiddenRowResize(c.hidden);
        }
        send(*g, gui::WM_MOUSEMOVE, c.divider);
        send(*g, gui::WM_LBUTTONDOWN, c.divider);
        send(*g, gui::WM_MOUSEMOVE, c.release);
        send(*g, gui::WM_LBUTTONUP, c.release);
        std::vector<int> sizes;
        for (int i = 0; i < 3; ++i)
            sizes.push_back(c.columns ? g->GetColumnPixels(i) : g->GetRowPixels(i));
        EXPECT_EQ(sizes, c.sizes);
    }
}

TEST_F(MouseTest, DoubleClicks) {
    auto g = make();
    // On a divider: the column before is fitted to its text.
    g->PutCellText(0, 1, "a much longer heading");
    send(*g, gui::WM_MOUSEMOVE, {81, 5});
    send(*g, gui::WM_LBUTTONDBLCLK, {81, 5});
    EXPECT_GT(g->GetColumnPixels(1), 40);
    // A double click on a divider is not reported to the owner.
    EXPECT_TRUE(notices.empty());
    // On a data cell (column 2 starts further right now): the editor opens and the owner
    // hears of it.
    send(*g, gui::WM_MOUSEMOVE, {90, 45});
    // x = 190 lies in column 2 only if the fitted column 1 is more than 110 and at most 150 wide,
    // so the length of the heading matters here.
    send(*g, gui::WM_LBUTTONDOWN, {190, 45});
    send(*g, gui::WM_LBUTTONUP, {190, 45});
    notices.clear();
    send(*g, gui::WM_LBUTTONDBLCLK, {190, 45});
    EXPECT_TRUE(g->CellIsInEdit(2, 2));
    EXPECT_EQ(notices.back(), (Notice{NM_DBLCLK, 2, 2}));
    // Past every cell nothing happens.
    notices.clear();
    // Taking the focus from the editor ends the edit, and the pump delivers what that posted. The
    // notices are cleared again afterwards, as ending an edit sends some of its own.
    gui::set_focus(g->hwnd());
    gui::pump_messages();
    notices.clear();
    send(*g, gui::WM_LBUTTONDBLCLK, {199, 99});
    EXPECT_TRUE(notices.empty());
}

TEST_F(MouseTest, ARightClickEndsTheEditAndMovesTheFocus) {
    auto g = make();
    g->SetFocusCell({1, 1});
    gui::send_message(g->hwnd(), gui::WM_KEYDOWN, gui::VK_F2);
    ASSERT_TRUE(g->CellIsInEdit(1, 1));
    send(*g, gui::WM_RBUTTONUP, {90, 65});
    // No pump is needed: the edit has ended by the time the message returns.
    EXPECT_FALSE(g->CellIsInEdit(1, 1));
    EXPECT_EQ(g->GetFocusCell(), (CCellID{3, 2}));
    EXPECT_EQ(notices.back(), (Notice{NM_RCLICK, 3, 2}));
    send(*g, gui::WM_RBUTTONUP, {199, 99});
    EXPECT_EQ(notices.back(), (Notice{NM_RCLICK, -1, -1}));
    // Outside the client area the cursor is left to the default handling.
    EXPECT_EQ(gui::send_message(g->hwnd(), gui::WM_SETCURSOR, g->hwnd(), 0), 0);
}

// A cell that notes what the pointer does to it and picks the hand cursor.
class NotingCell : public CGridCell {
  public:
    // Keeps a reference to the caller's log, which must exist for as long as pointer messages can
    // reach the cell.
    explicit NotingCell(std::vector<std::string>& log) : log_(log) {}
    void PointerMoved() override { log_.push_back("moved"); }
    void PressedDown(gui::Point p) override { note("down", p); }
    void Clicked(gui::Point p) override { note("clicked", p); }
    void DoubleClicked(gui::Point p) override { note("double", p); }
    void RightClicked(gui::Point p) override { note("right", p); }
    bool ChooseCursor() override {
        gui::set_cursor(gui::IDC_HAND);
        return true;
    }

  private:
    void note(const char* what, gui::Point p) {
        log_.push_back(std::string(what) + " " + std::to_string(p.x) + "," + std::to_string(p.y));
    }
    std::vector<std::string>& log_;
};

TEST_F(MouseTest, TheCellUnderThePointerHearsOfItAndChoosesTheCursor) {
    auto g = make();
    // A double click on an editable cell opens the editor; with editing off, the script concerns
    // the cell's hooks alone.
    g->SetEditable(false);
    std::vector<std::string> log;
    auto cell = std::make_unique<NotingCell>(log);
    cell->AttachGrid(g.get());
    g->PutCellObject(2, 2, std::move(cell));
    send(*g, gui::WM_MOUSEMOVE, {85, 47});
    send(*g, gui::WM_LBUTTONDOWN, {85, 47});
    send(*g, gui::WM_LBUTTONUP, {86, 48});
    send(*g, gui::WM_LBUTTONDBLCLK, {86, 48});
    send(*g, gui::WM_RBUTTONUP, {87, 49});
    // The hooks receive points relative to the cell's corner at (80, 40): {85, 47} arrives as 5,7
    // and {87, 49} as 7,9.
    EXPECT_EQ(log, (std::vector<std::string>{"moved", "down 5,7", "clicked 6,8", "double 6,8",
                                             "right 7,9"}));
    // WM_SETCURSOR carries a hit-test code but no position, so the pointer has to be placed before
    // the message is sent.
    gui::set_cursor_pos({85, 47});
    gui::send_message(g->hwnd(), gui::WM_SETCURSOR, g->hwnd(), gui::HTCLIENT);
    EXPECT_EQ(gui::current_cursor(), gui::IDC_HAND);
    gui::set_cursor_pos({50, 25});
    gui::send_message(g->hwnd(), gui::WM_SETCURSOR, g->hwnd(), gui::HTCLIENT);
    EXPECT_EQ(gui::current_cursor(), gui::IDC_ARROW);
}

TEST_F(MouseTest, AWheelNotchPostsOneMessagePerScrollLine) {
    auto g = make();
    gui::set_wheel_scroll_lines(3);
    // The wheel delta sits in the high word as a signed 16-bit value. The cast to uint16_t keeps
    // the minus sign of -120 from spilling into the bits above that word.
    gui::send_message(g->hwnd(), gui::WM_MOUSEWHEEL, gui::WParam(uint16_t(-120)) << 16);
    std::vector<gui::WParam> codes;
    gui::validate(g->hwnd());
    gui::Message m;
    while (gui::peek_message(m)) {
        if (m.message == gui::WM_VSCROLL) codes.push_back(m.wparam);
        // An invalid window yields WM_PAINT again and again until it is validated; without this
        // the loop might not end.
        gui::validate(m.hwnd);
    }
    EXPECT_EQ(codes, (std::vector<gui::WParam>{1, 1, 1}));
}

}  // namespace
}  // namespace ferrant::test
