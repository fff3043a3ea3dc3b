// The column tree view: layout and sideways scrolling, header drags, custom draw, the
// cells and items, clicks on check boxes and buttons, the keys, the tree used alone and
// notices going up the parent chain. Message scripts into the headless window system.
#include <cstdlib>

#include "drivers/controls/window_classes.h"
#include "tests/controls/column_tree_host.h"

namespace ferrant::test {
namespace {

using ColumnTreeTest = ColumnTreeHost;

// Sets the header and the tree against the view's client area, then scrolls through a chain of
// codes in which each step starts from the offset the last one left.
TEST_F(ColumnTreeTest, ChildrenSitUnderTheHeaderAndScrollSidewaysTogether) {
    EXPECT_EQ(view->GetHeaderHeight(), 16 + 7);  // the themed style
    EXPECT_EQ(view->GetCellTextIndent(), 9);
    EXPECT_EQ(gui::window_rect(view->GetHeaderCtrl()), (gui::Rect{0, 0, 300, 23}));
    EXPECT_EQ(gui::window_rect(tree), (gui::Rect{0, 23, 300, 200}));
    // The range ends at 100 + 80 + 80 = 260, less than the client's 300, so there is nothing to
    // scroll yet.
    EXPECT_EQ(gui::scroll_info(view->hwnd(), gui::SB_HORZ), (gui::ScrollInfo{0, 260, 300, 0, 0}));
    EXPECT_EQ(view->GetTreeCtrl().GetFirstColumnWidth(), 100);

    // Wider columns than the client: every scroll code moves header and tree alike.
    ASSERT_TRUE(view->SetColumnPixels(1, 150));
    // 100 + 150 + 80 = 330, which leaves 330 - 300 = 30 as the largest offset.
    EXPECT_EQ(view->GetTotalWidth(), 330);
    struct Case {
        gui::WParam code;
        int offset;
    };
    // The order matters. A line is 15 pixels, so 0 goes to 15, a page right stops at 30 and a line
    // left returns to 15. The thumb code carries its position, 7, in the high word. A line left at
    // 0 stays there, and a page left from 30 stops at 0 instead of going negative.
    const Case cases[] = {
        {gui::SB_LINERIGHT, 15}, {gui::SB_PAGERIGHT, 30},  // cut to total - client
        {gui::SB_LINELEFT, 15},  {gui::SB_THUMBTRACK | (7 << 16), 7},
        {gui::SB_LEFT, 0},       {gui::SB_LINELEFT, 0},
        {gui::SB_RIGHT, 30},     {gui::SB_PAGELEFT, 0},
    };
    for (const Case& c : cases) {
        gui::send_message(view->hwnd(), gui::WM_HSCROLL, c.code);
        EXPECT_EQ(view->GetHorizontalOffset(), c.offset) << c.code;
        EXPECT_EQ(gui::scroll_info(view->hwnd(), gui::SB_HORZ).pos, c.offset);
        // The left edge moves while the right edge stays at 300, so both windows grow by the
        // offset. At offset 30 they are 330 wide and show the last column in full.
        EXPECT_EQ(gui::window_rect(view->GetHeaderCtrl()), (gui::Rect{-c.offset, 0, 300, 23}));
        EXPECT_EQ(gui::window_rect(tree), (gui::Rect{-c.offset, 23, 300, 200}));
    }
}

TEST_F(ColumnTreeTest, AHeaderDragRelaysTheCellsAndTheScrollRange) {
    view->PutCellText(one, 2, "z");
    const gui::Hwnd header = view->GetHeaderCtrl();
    send(header, gui::WM_LBUTTONDOWN, {181, 5});  // on the divider after column 1
    EXPECT_EQ(gui::capture(), header);
    // Clears what is already waiting to be painted, so that the invalid area found after the move
    // comes from the drag.
    gui::validate(tree);
    send(header, gui::WM_MOUSEMOVE, {240, 5});  // the header drags in full
    // The width runs from the column's left edge to the pointer, 240 - 100 = 140; the one pixel by
    // which the press missed the divider is not carried along. The release at 250 makes it 150.
    EXPECT_EQ(view->GetColumnPixels(1), 140);
    EXPECT_EQ(view->GetTotalWidth(), 320);
    EXPECT_FALSE(gui::invalid_rect(tree).empty());
    send(header, gui::WM_LBUTTONUP, {250, 5});
    EXPECT_EQ(gui::capture(), 0u);
    EXPECT_EQ(view->GetTotalWidth(), 330);
    EXPECT_EQ(gui::scroll_info(view->hwnd(), gui::SB_HORZ).max, 330);
    paint();
    // Dividers are drawn on a column's last pixel: 100 + 150 - 1 = 249 here, and 330 - 1 = 329 for
    // the last column.
    EXPECT_TRUE(logged("draw_edge 0 0 249 18 8 4"));
    EXPECT_TRUE(logged("draw_edge 0 0 329 18 8 4"));
    // Column 2 now starts at 250, and its text 9 pixels further in, at 259. One character is 8
    // wide.
    EXPECT_TRUE(logged("draw_text 259 1 267 17 008800 z"));
    // The columns are 0 to 2; an index past them gives -1, not a width of 0.
    EXPECT_EQ(view->GetColumnPixels(3), -1);
}

// The answers form a chain: the first asks for a notice per item, and the second asks to be told
// again once the item is painted. Were either missing, the control would not send the later item
// stage.
TEST_F(ColumnTreeTest, CustomDrawAnswersPerStage) {
    struct Case {
        uint32_t stage;
        gui::LResult answer;
    };
    const Case cases[] = {{gui::CDDS_PREPAINT, gui::CDRF_NOTIFYITEMDRAW},
                          {gui::CDDS_ITEMPREPAINT, gui::CDRF_NOTIFYPOSTPAINT},
                          {gui::CDDS_ITEMPOSTPAINT, 0},
                          {gui::CDDS_POSTPAINT, 0}};
    for (const Case& c : cases) {
        // Sent straight to the view in the tree's name, so the stages can be checked one by one
        // without a real paint.
        gui::NMCUSTOMDRAW cd{{tree, 2, gui::NM_CUSTOMDRAW}, c.stage, &dc, {0, 0, 300, 18}, one};
        EXPECT_EQ(gui::send_message(view->hwnd(), gui::WM_NOTIFY, 2, gui::LParam(&cd)), c.answer)
            << c.stage;
    }
}

TEST_F(ColumnTreeTest, ARowIsDrawnWithEdgesCellsAndItsHighlight) {
    view->PutCellText(one, 1, "x");
    paint();
    // Column edges sit at 99, 179 and 259. The label "one" is 3 * 8 = 24 wide from 21 to 45, and
    // its background reaches 2 pixels further on both sides. The line under the row runs to the
    // client's 300, past the last column.
    for (const char* line :
         {"fill_rect 19 0 47 18 ffffff", "draw_edge 0 0 99 18 8 4", "draw_edge 0 0 179 18 8 4",
          "draw_edge 0 0 259 18 8 4", "draw_edge 0 0 300 18 8 8", "draw_text 21 1 45 17 008800 one",
          "draw_text 109 1 117 17 008800 x"})
        EXPECT_TRUE(logged(line)) << line;

    // The selected row: across all columns with a focus frame while the tree has the
    // focus, only its label otherwise.
    gui::tree_select(tree, two);
    paint();
    // Without the focus the fill stops at 96, inside the first column; with it, the fill reaches
    // 260, the total width. Each paint() empties the log first, so the check for a missing frame
    // sees this paint alone.
    EXPECT_TRUE(logged("fill_rect 19 18 96 36 d77800"));
    EXPECT_FALSE(logged("draw_focus_rect 19 18 260 36"));
    gui::set_focus(tree);
    paint();
    EXPECT_TRUE(logged("fill_rect 19 18 260 36 d77800"));
    EXPECT_TRUE(logged("draw_focus_rect 19 18 260 36"));
    EXPECT_TRUE(logged("set_text_colour ffffff"));
}

// A click toggles a box only if the cell is enabled and the point lies in the rectangle kept from
// the last paint. Boxes start unticked here, so "checked" also says whether a toggle happened.
TEST_F(ColumnTreeTest, ClicksOnCheckBoxes) {
    struct Case {
        uint32_t style;
        bool enabled;
        bool drawn;
        gui::Point at;
        bool checked;
    };
    // Beside text the box covers x 109 to 126: 115 hits it and 140 does not. Without text, 150
    // hits as well.
    const Case cases[] = {
        {CTCELL_CHECKBOX | CTCELL_TEXT, true, true, {115, 8}, true},
        {CTCELL_CHECKBOX | CTCELL_TEXT, true, true, {140, 8}, false},  // on the text
        {CTCELL_CHECKBOX | CTCELL_TEXT, false, true, {115, 8}, false},
        {CTCELL_CHECKBOX, true, false, {150, 8}, false},  // no box known before drawing
        {CTCELL_CHECKBOX, true, true, {150, 8}, true},    // the box fills the cell
    };
    for (const Case& c : cases) {
        // This deletes the items too, so "one" needs a new handle. The old record goes with its
        // rectangle, without which the undrawn case would still find the box of the case before.
        view->RemoveAllCells();
        one = gui::tree_insert(tree, 0, "one");
        view->PutCellText(one, 1, "on");
        // PutCellText has given the cell the text style. Naming that style for removal leaves it
        // to c.style whether the cell shows text beside its box.
        view->SetCellStyle(one, 1, CTCELL_TEXT, c.style);
        view->SetCellEnabled(one, 1, c.enabled);
        if (c.drawn) paint();
        notices.clear();
        click(c.at);
        EXPECT_EQ(view->IsCellChecked(one, 1), c.checked) << c.style << " " << c.at.x;
        const std::vector<TreeNotice> toggled{{CTN_CHECKCHANGED, one, 1}};
        EXPECT_EQ(notices, c.checked ? toggled : std::vector<TreeNotice>());
    }
}

TEST_F(ColumnTreeTest, CheckBoxesAndButtonsAreDrawnByState) {
    view->PutCellText(one, 1, "on");
    view->SetCellStyle(one, 1, 0, CTCELL_CHECKBOX);
    view->SetCellStyle(one, 2, 0, CTCELL_BUTTON);
    paint();
    // The box is 17 wide from the indent at 109, and the text follows after a gap of 2 pixels, at
    // 128.
    EXPECT_TRUE(logged("draw_frame_control 109 1 126 17 4 000000"));
    EXPECT_TRUE(logged("draw_text 128 1 144 17 008800 on"));
    EXPECT_TRUE(logged("draw_frame_control 189 1 221 17 4 000010"));  // "..." plus 4 borders a side
    EXPECT_TRUE(logged("draw_text 193 1 217 17 000025 ..."));
    // Painting stores the rectangle it used, and later clicks are tested against it.
    EXPECT_EQ(cell(one, 2).control_rect, (gui::Rect{189, 1, 221, 17}));

    view->SetCellChecked(one, 1, true);
    view->SetCellEnabled(one, 1, false);
    view->SetCellTextColour(one, 2, 0x0000FF);
    paint();
    EXPECT_TRUE(logged("draw_frame_control 109 1 126 17 4 000500"));  // ticked, inactive
    EXPECT_TRUE(logged("set_text_colour 6d6d6d"));
    EXPECT_TRUE(logged("set_text_colour 0000ff"));
}

TEST_F(ColumnTreeTest, AButtonStaysPushedWhileHeldAndDoubleClicksNameTheColumn) {
    view->SetCellStyle(one, 2, 0, CTCELL_BUTTON);
    // The button's rectangle, 189 to 221, is known only after a paint; the press at x 200 depends
    // on it.
    paint();
    send(tree, gui::WM_LBUTTONDOWN, {200, 8});
    EXPECT_TRUE(view->IsCellChecked(one, 2));
    EXPECT_EQ(notices, (std::vector<TreeNotice>{{CTN_CELLCLICK, one, 2}}));
    // Released far from the button, which must still come up: the release is not tested against
    // the rectangle.
    send(tree, gui::WM_LBUTTONUP, {10, 150});
    EXPECT_FALSE(view->IsCellChecked(one, 2));

    notices.clear();
    // x 150 and y 26 name column 1 of the second row. Past 260 the item is still found but the
    // column is -1; below the rows the item is 0 as well.
    send(tree, gui::WM_LBUTTONDBLCLK, {150, 26});
    send(tree, gui::WM_LBUTTONDBLCLK, {280, 8});    // right of the last column
    send(tree, gui::WM_LBUTTONDBLCLK, {150, 100});  // below the items
    EXPECT_EQ(notices,
              (std::vector<TreeNotice>{
                  {CTN_CELLCLICK, two, 1}, {CTN_CELLCLICK, one, -1}, {CTN_CELLCLICK, 0, -1}}));
}

TEST_F(ColumnTreeTest, DeleteEmptiesColumnTwoAndOtherKeysAreTaken) {
    view->PutCellText(two, 2, "abc");
    view->PutCellText(one, 1, "keep");
    // Item two has text in column 2 and item one has no record there, so both paths are taken. The
    // key works on the selected item, whatever column was last clicked.
    for (gui::TreeItem item : {one, two}) {
        gui::tree_select(tree, item);
        EXPECT_EQ(gui::send_message(tree, gui::WM_KEYDOWN, gui::VK_DELETE), 0);
        EXPECT_EQ(cell(item, 2).text, "");  // created when missing
    }
    for (int key : {int('A'), gui::VK_DOWN, gui::VK_BACK})
        EXPECT_EQ(gui::send_message(tree, gui::WM_KEYDOWN, gui::WParam(key)), 0);
    // The loop above left item two selected, and none of these keys may change that.
    EXPECT_EQ(gui::tree_selection(tree), two);
    EXPECT_EQ(view->ReadCellText(one, 1), "keep");
}

// Follows a cell from having no record, where the getters return false, through its first text,
// which creates an enabled text cell, to the items that must not get a record.
TEST_F(ColumnTreeTest, CellsAndTheirRecords) {
    CColumnTreeView::CCellInfo info;
    EXPECT_FALSE(view->GetCellInfo(one, 1, info));
    Colour c = 0;
    EXPECT_FALSE(view->GetCellTextColour(one, 1, c));
    EXPECT_FALSE(view->GetCellBackColour(one, 1, c));
    bool checked = false;
    view->PutCellText(one, 1, "t");
    EXPECT_FALSE(view->ToggleCell(one, 1, checked));  // a text cell has no state to flip
    EXPECT_EQ(cell(one, 1).style, CTCELL_TEXT);
    EXPECT_EQ(cell(one, 1).state, CTCELL_ENABLED);

    ASSERT_TRUE(view->SetCellTextColour(one, 1, 0x123456));
    ASSERT_TRUE(view->SetCellBackColour(one, 1, 0x654321));
    EXPECT_TRUE(cell(one, 1).own_text_colour);
    EXPECT_FALSE(cell(one, 1).own_back_colour);
    EXPECT_TRUE(view->GetCellBackColour(one, 1, c));
    EXPECT_EQ(c, 0x654321u);

    EXPECT_TRUE(view->SetCellChecked(one, 1, false));  // already so
    // Only a real change repaints; the control rectangle never counts as one.
    gui::validate(tree);
    // The same text again is accepted but leaves the tree valid; "u" below is a change and
    // invalidates it.
    view->PutCellText(one, 1, "t");
    info.control_rect = {1, 2, 3, 4};
    // The mask says which fields of info count, so only the rectangle is taken over.
    view->UpdateCell(one, 1, CTCI_RECT, info);
    EXPECT_TRUE(gui::invalid_rect(tree).empty());
    EXPECT_EQ(cell(one, 1).control_rect, (gui::Rect{1, 2, 3, 4}));
    view->PutCellText(one, 1, "u");
    EXPECT_FALSE(gui::invalid_rect(tree).empty());

    // Column 0 is the item's label.
    EXPECT_TRUE(view->PutCellText(two, 0, "deux"));
    EXPECT_EQ(gui::tree_text(tree, two), "deux");
    EXPECT_EQ(view->ReadCellText(two, 0), "deux");

    // An item that does not exist gets no record, and none is kept.
    EXPECT_FALSE(view->UpdateCell(999, 1, CTCI_TEXT, info));
    EXPECT_FALSE(view->PutCellData(999, 5));
    EXPECT_FALSE(view->GetCellInfo(999, 1, info));
    // Data an application put on an item is no record.
    const gui::TreeItem foreign = gui::tree_insert(tree, 0, "foreign", uintptr_t(&info));
    // The item's data is a pointer, but not to one of the view's records. The lookup must tell
    // them apart instead of reading whatever lies at that address.
    EXPECT_EQ(view->ReadCellData(foreign), 0u);
    EXPECT_FALSE(view->GetCellInfo(foreign, 1, info));
}

TEST_F(ColumnTreeTest, ItemsAreWalkedDepthFirstAndDeletedWithTheirChildren) {
    const gui::TreeItem a = gui::tree_insert(tree, one, "a");
    const gui::TreeItem a1 = gui::tree_insert(tree, a, "a1");
    const gui::TreeItem b = gui::tree_insert(tree, one, "b");
    std::vector<gui::TreeItem> all;
    view->CollectItems(all);
    EXPECT_EQ(all, (std::vector<gui::TreeItem>{one, a, a1, b, two}));
    std::vector<gui::TreeItem> from_a;
    // A walk from a given item covers its subtree and its later siblings, but does not climb: b is
    // included, two is not.
    view->CollectItems(from_a, a);
    EXPECT_EQ(from_a, (std::vector<gui::TreeItem>{a, a1, b}));

    // The blocks come from malloc because FreeItemData takes them over; this test never frees them
    // itself. Item b holds 0, so the walk also meets a record with nothing to release.
    ASSERT_TRUE(view->PutCellData(a1, uintptr_t(std::malloc(8))));
    ASSERT_TRUE(view->PutCellData(two, uintptr_t(std::malloc(8))));
    view->PutCellData(b, 0);
    view->FreeItemData();
    EXPECT_EQ(view->ReadCellData(a1), 0u);
    EXPECT_EQ(view->ReadCellData(two), 0u);

    view->PutCellText(a1, 1, "gone");
    EXPECT_TRUE(view->DeleteItemTree(one));
    // The handle is dead after the first call, so a second delete reports false.
    EXPECT_FALSE(view->DeleteItemTree(one));
    all.clear();
    view->CollectItems(all);
    EXPECT_EQ(all, (std::vector<gui::TreeItem>{two}));
    EXPECT_TRUE(view->RemoveAllCells());
    EXPECT_EQ(gui::tree_child(tree, 0), 0u);
}

// A notice climbs from the view through the inner window to the owner until one of them answers
// with something other than 0, and the sender named in it is the view.
TEST_F(ColumnTreeTest, NoticesClimbTheParentChainAsTheViews) {
    gui::register_class({"Inner", 0, 0, 0});
    const gui::Hwnd inner = gui::create_window(
        {"Inner", "", gui::WS_CHILD | gui::WS_VISIBLE, 0, {0, 0, 400, 400}, owner, 0, 3});
    int inner_seen = 0;
    // Counts the notices and declines each with 0, so that they travel on to the owner.
    gui::set_window_proc(inner, [&](gui::Hwnd, uint32_t m, gui::WParam, gui::LParam) {
        inner_seen += m == gui::WM_NOTIFY;
        return gui::LResult(0);
    });
    // A window of a dialog template, taken over by a view that builds its children.
    CColumnTreeView dialog_view(true);
    EXPECT_TRUE(gui::find_class("CColumnTreeView"));
    // No window is attached yet, so the column calls must report -1 or 0 instead of reaching for a
    // header.
    EXPECT_EQ(dialog_view.AddColumnAt(0, "no header yet", 10), -1);
    EXPECT_EQ(dialog_view.GetColumnPixels(0), -1);
    EXPECT_EQ(dialog_view.GetColumnTotal(), 0);
    const gui::Hwnd w = gui::create_window({"CColumnTreeView",
                                            "",
                                            gui::WS_CHILD | gui::WS_VISIBLE,
                                            0,
                                            {0, 0, 200, 100},
                                            inner,
                                            0,
                                            12});
    ASSERT_TRUE(dialog_view.SubclassWindow(w));
    EXPECT_TRUE(gui::is_window(dialog_view.GetTreeCtrl().hwnd()));
    EXPECT_EQ(gui::parent_of(dialog_view.GetHeaderCtrl()), w);

    // ForwardNotify takes only the header, but the owner's window procedure reads the item and
    // column behind it, so a whole NMCOLUMNTREE has to stand there.
    NMCOLUMNTREE nm{{0, 0, -1234}};
    EXPECT_FALSE(dialog_view.ForwardNotify(nm.hdr));
    answer = [](const NMCOLUMNTREE&) { return gui::LResult(1); };
    EXPECT_TRUE(dialog_view.ForwardNotify(nm.hdr));
    // Asked once per call, the refused one and the accepted one: the inner window comes before the
    // owner both times.
    EXPECT_EQ(inner_seen, 2);
    EXPECT_EQ(froms.back(), (std::pair<gui::Hwnd, uintptr_t>{w, 12}));

    // The header's double click goes up as the view's.
    froms.clear();
    send(view->GetHeaderCtrl(), gui::WM_LBUTTONDBLCLK, {150, 5});
    ASSERT_EQ(notices.back().code, gui::HDN_ITEMDBLCLICK);
    EXPECT_EQ(froms.back(), (std::pair<gui::Hwnd, uintptr_t>{view->hwnd(), kViewId}));
}

// Uses the tree control without a view. A press selects only when it is inside both the first part
// of the label and the first column, or left of the label.
TEST_F(ColumnTreeTest, ATreeAloneTakesLabelClicksOnlyOnTheFirstPart) {
    struct Case {
        int first_column;
        int x;
        bool selects;
    };
    // The label "ab\tcd" spans 19 to 63; its first part counts up to 19 + 2 * 8 + 6.
    const Case cases[] = {{100, 30, true}, {100, 50, false}, {25, 30, false}, {100, 5, true}};
    for (const Case& c : cases) {
        CColumnTreeCtrl alone;
        ASSERT_TRUE(alone.Create(gui::WS_CHILD | gui::WS_VISIBLE, {0, 0, 200, 100}, owner, 4));
        alone.SetFirstColumnWidth(c.first_column);
        // Moves the focus away first, so that the check at the end proves the press took it, even
        // where nothing was selected.
        gui::set_focus(owner);
        const gui::TreeItem item = gui::tree_insert(alone.hwnd(), 0, "ab\tcd");
        send(alone.hwnd(), gui::WM_LBUTTONDOWN, {c.x, 8});
        EXPECT_EQ(gui::tree_selection(alone.hwnd()), c.selects ? item : 0) << c.x;
        EXPECT_EQ(gui::focus(), alone.hwnd());
    }
}

}  // namespace
}  // namespace ferrant::test
