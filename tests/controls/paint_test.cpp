// Layout and drawing: the recorded calls of small grids, clipping, colours, the focus
// frame, the sort mark, grid lines, scroll bars, stretching and fitting, and a picture.
#include <cstdio>
#include <filesystem>

#include "platform/gui/cairo_dc.h"
#include "tests/controls/grid_host.h"

namespace ferrant::test {
namespace {

using PaintTest = GridHost;

// Compares the whole log in order, so an extra, lost or moved call fails the test even if the
// picture would look the same.
TEST_F(PaintTest, SmallGridRecordsEveryPass) {
    // The cells take 40 x 20 of the 60 x 30 client, which leaves 20 pixels on the right and 10
    // below, so both filler rectangles appear in the log.
    auto g = grid(2, 2, 1, 1, {0, 0, 60, 30});
    texts(*g);
    g->SetGridLineColour(0x0000FF);
    // The saves nest: the paint lease is level 1 and each cell saves level 2 inside it, hence
    // "restore_dc 2" after every cell and "restore_dc 1" at the end. Text boxes are 12 x 12 (two
    // characters of 6, font height 12) centred on rows of 10, so they reach one pixel over each
    // side: -1..11 in row 0.
    const std::vector<std::string> expected = {
        "save_dc",  // the paint lease
        // background: fixed-column strip, fixed-row strip, normal area, right, below
        "fill_rect 0 0 20 20 f0f0f0", "fill_rect 19 0 40 10 f0f0f0", "fill_rect 20 10 40 20 ffffff",
        "fill_rect 40 0 60 30 a0a0a0", "fill_rect 0 20 40 30 a0a0a0",
        // corner cell (0,0): raised edges, margin 6 each side
        "save_dc", "set_bk_mode transparent", "set_text_colour 000000", "select_pen 0 0 ffffff",
        "move_to 19 0", "line_to 0 0", "line_to 0 9", "select_pen 0 0 696969", "move_to 19 0",
        "line_to 19 9", "line_to 0 9", "select_pen 0 0 000000", "select_font -12 DejaVu Sans",
        "draw_text 7 -1 19 11 008804 a0", "restore_dc 2",
        // fixed column of row 1
        "save_dc", "set_bk_mode transparent", "set_text_colour 000000", "select_pen 0 0 ffffff",
        "move_to 19 10", "line_to 0 10", "line_to 0 19", "select_pen 0 0 696969", "move_to 19 10",
        "line_to 19 19", "line_to 0 19", "select_pen 0 0 000000", "select_font -12 DejaVu Sans",
        "draw_text 7 9 19 21 008804 b0", "restore_dc 2",
        // fixed row of column 1
        "save_dc", "set_bk_mode transparent", "set_text_colour 000000", "select_pen 0 0 ffffff",
        "move_to 39 0", "line_to 20 0", "line_to 20 9", "select_pen 0 0 696969", "move_to 39 0",
        "line_to 39 9", "line_to 20 9", "select_pen 0 0 000000", "select_font -12 DejaVu Sans",
        "draw_text 27 -1 39 11 008804 a1", "restore_dc 2",
        // the one non-fixed cell
        "save_dc", "set_bk_mode transparent", "set_text_colour 000000",
        "select_font -12 DejaVu Sans", "draw_text 26 9 38 21 008804 b1", "restore_dc 2",
        // grid lines of the non-fixed part
        "select_pen 0 0 0000ff", "move_to 39 10", "line_to 39 20", "move_to 20 19", "line_to 40 19",
        "select_pen 0 0 000000", "restore_dc 1"};
    EXPECT_EQ(paint(*g), expected);
}

// The clip touches neither the fixed row nor the fixed column, yet the corner and the headers of
// the clipped rows and columns are expected too. Only non-fixed cells are cut down to the block
// under the clip.
TEST_F(PaintTest, OnlyCellsMeetingTheClipAreDrawn) {
    auto g = grid(10, 5, 1, 1);
    texts(*g);
    const gui::Rect clip{45, 25, 62, 36};  // columns 2 and 3, rows 2 and 3
    paint(*g, &clip);
    // Collects the labels in drawing order, so the comparison checks the order of the passes as
    // well as the choice of cells.
    std::vector<std::string> drawn;
    for (const auto& c : dc.calls())
        if (c.rfind("draw_text", 0) == 0) drawn.push_back(c.substr(c.size() - 2));
    // Passes: corner, fixed column of rows 2-3, fixed row of columns 2-3, the block.
    EXPECT_EQ(drawn,
              (std::vector<std::string>{"a0", "c0", "d0", "a2", "a3", "c2", "c3", "d2", "d3"}));
    // With redraw off the paint message is still answered, but only the save and restore of the
    // lease may be logged.
    g->SetRedraw(false);
    EXPECT_TRUE(paint(*g).size() <= 2u);  // nothing but the lease
}

// A cell with a colour of its own fills its rectangle, here 20..40 by 10..20 for cell (1, 1). A
// default cell relies on the background pass, which fills the normal area as one larger rectangle
// and so does not match the prefix searched for.
TEST_F(PaintTest, OwnBackColourIsAlwaysErased) {
    auto g = grid(2, 2, 0, 0);
    g->PutCellBackColour(1, 1, 0x00FF00);
    paint(*g);
    EXPECT_TRUE(logged("fill_rect 20 10 40 20 00ff00"));
    EXPECT_EQ(logged_starting("fill_rect 0 0 20 10"), 0u);  // a default cell is not
}

// With grid lines on, the last pixel column and row of a cell belong to the lines, so the frame of
// the cell 20..40 by 10..20 stops at 39 and 19. Selecting the cell adds a highlight fill and turns
// the frame from black to white.
TEST_F(PaintTest, FocusFrameWithAndWithoutGridLines) {
    auto g = grid(3, 3, 0, 0);
    g->PutCellState(1, 1, GRIDSTATE_FOCUSED);
    g->SetFocusCell({1, 1});
    paint(*g);
    EXPECT_TRUE(logged("frame_rect 20 10 39 19 000000"));
    g->SetGridLines(GVL_NONE);
    paint(*g);
    EXPECT_TRUE(logged("frame_rect 20 10 40 20 000000"));  // encloses the last pixels too
    g->PutCellState(1, 1, GRIDSTATE_FOCUSED | GRIDSTATE_SELECTED);
    paint(*g);
    EXPECT_TRUE(logged("fill_rect 20 10 40 20 d77800"));
    EXPECT_TRUE(logged("frame_rect 20 10 40 20 ffffff"));
}

// Raised edges are drawn with pens and lines, so draw_edge appears for sunken cells alone. The
// count of 2 proves that the corner and the other headers stay raised.
TEST_F(PaintTest, FixedCellsOfTheFocusRowSinkIn) {
    auto g = grid(3, 3, 1, 1);
    g->SetFocusCell({2, 2});
    paint(*g);
    EXPECT_TRUE(logged("draw_edge 40 0 60 10 8 15"));  // column header of the focus column
    EXPECT_TRUE(logged("draw_edge 0 20 20 30 8 15"));  // row header of the focus row
    EXPECT_EQ(logged_starting("draw_edge"), 2u);
}

TEST_F(PaintTest, SortMarkNeedsRoomAndThenNarrowsTheText) {
    auto g = grid(2, 2, 1, 0, {0, 0, 200, 100}, 20, 60);
    g->PutCellText(0, 1, "h");
    g->PutCellFormat(0, 1, gui::DT_RIGHT | gui::DT_VCENTER | gui::DT_SINGLELINE);
    g->SetSortColumn(1);
    paint(*g);
    // Mark size: "M" is 12 high, less 4 = 8. The cell's rect inside its edges and margins
    // is 67..112, so the mark stands at 104..112, its base 2 above the bottom (18); the
    // shadow first, one pixel right and down.
    EXPECT_TRUE(logged("move_to 109 9"));
    EXPECT_TRUE(logged("move_to 108 8"));
    // The text loses the 8 pixels of the mark: its right end moves from 112 to 104, and one
    // character of 6 starts at 98.
    EXPECT_TRUE(logged("draw_text 98 3 104 15 000826 h"));  // right-aligned beside the mark
    g->SetSortAscending(false);
    g->SetColumnPixels(1, 25);  // rect 67..77: 67 + 8 < 77 + 12 still fits
    paint(*g);
    // The mark now stands at 69..77, so its middle is 73, and the apex lies at 16, where the base
    // was before.
    EXPECT_TRUE(logged("move_to 73 16"));  // downward: apex at the bottom
    g->SetColumnPixels(1, 10);             // rect 67..62: 67 + 8 >= 62 + 12
    paint(*g);
    // Without room the mark is dropped altogether, so its pen is never selected. The text then
    // ends at the rect's own right side, 62, instead of 8 pixels further left.
    EXPECT_EQ(logged_starting("select_pen 0 0 a0a0a0"), 0u);
    EXPECT_TRUE(logged("draw_text 56 3 62 15 000826 h"));  // not moved left by a mark
}

// One fixed row and column leave three non-fixed rows and columns, so a mode that is on gives
// three lines in its direction.
TEST_F(PaintTest, GridLineModes) {
    auto g = grid(4, 4, 1, 1);
    g->SetGridLineColour(0x0000FF);
    struct Case {
        int mode;
        size_t vertical, horizontal;
    };
    for (const Case c :
         {Case{GVL_NONE, 0, 0}, Case{GVL_HORZ, 0, 3}, Case{GVL_VERT, 3, 0}, Case{GVL_BOTH, 3, 3}}) {
        g->SetGridLines(c.mode);
        paint(*g);
        size_t v = 0, h = 0;
        bool grid_pen = false;
        // Cell edges use move_to as well, so a move counts only while the last pen selected is the
        // grid line pen. Vertical lines start at the top of the data area, y 10; horizontal ones
        // start at x 20 with y 19, 29 or 39, so y 10 tells the two apart.
        for (const auto& call : dc.calls()) {
            if (call.rfind("select_pen", 0) == 0) grid_pen = call == "select_pen 0 0 0000ff";
            int x0, y0, x1, y1;
            if (grid_pen && std::sscanf(call.c_str(), "move_to %d %d", &x0, &y0) == 2) {
                (void)x1, (void)y1;
                (x0 >= 20 && y0 == 10 ? v : h) += 1;
            }
        }
        EXPECT_EQ(v, c.vertical) << c.mode;
        EXPECT_EQ(h, c.horizontal) << c.mode;
        // The corner cell's raised edges: light to the bottom-left, then dark to it.
        EXPECT_EQ(logged_starting("line_to 0 9"), c.mode == GVL_NONE ? 0u : 2u) << c.mode;
    }
}

TEST_F(PaintTest, ScrollBarsFollowTheContent) {
    auto g = grid(20, 3, 1, 0, {0, 0, 100, 100});
    // 19 non-fixed rows of 10 in 90 pixels: vertical bar; 60 wide columns fit in 100-17.
    EXPECT_TRUE(gui::scroll_bar_shown(g->hwnd(), gui::SB_VERT));
    EXPECT_FALSE(gui::scroll_bar_shown(g->hwnd(), gui::SB_HORZ));
    // The range ends at the content size less one, 19 * 10 - 1 = 189, and the page is the client
    // height less the fixed row, 100 - 10 = 90.
    EXPECT_EQ(gui::scroll_info(g->hwnd(), gui::SB_VERT), (gui::ScrollInfo{0, 189, 90, 0, 0}));
    // Columns that fit only without the vertical bar need the horizontal one.
    g->SetColumnPixels(2, 50);  // 90 > 83
    EXPECT_TRUE(gui::scroll_bar_shown(g->hwnd(), gui::SB_HORZ));
    EXPECT_EQ(gui::scroll_info(g->hwnd(), gui::SB_HORZ), (gui::ScrollInfo{0, 89, 83, 0, 0}));
    // The horizontal bar takes 17 pixels of height, so the vertical page shrinks from 90 to 100 -
    // 17 - 10 = 73.
    EXPECT_EQ(gui::scroll_info(g->hwnd(), gui::SB_VERT).page, 73u);

    // The view starts on a whole row: rows 1 to 3 cover only 30 of the 35 pixels, so row 4 is
    // passed too and row 5 stands right under the header, at y 10. Row 6 is then at y 20, and row
    // 3 has no position on the screen.
    g->SetScrollPos(gui::SB_VERT, 35);  // past rows 1..4 (40 pixels reach 35)
    EXPECT_EQ(g->TopLeftCell(), (CCellID{5, 0}));
    gui::Point p;
    EXPECT_FALSE(g->CellTopLeft(3, 0, p));
    ASSERT_TRUE(g->CellTopLeft(6, 1, p));
    EXPECT_EQ(p, (gui::Point{20, 20}));
    EXPECT_EQ(g->CellAtPoint({25, 25}), (CCellID{6, 1}));
    // A point in the fixed row gives -1 for the row unless the second argument asks for fixed
    // cells. A point past the last column gives -1 for the column.
    EXPECT_EQ(g->CellAtPoint({25, 5}), (CCellID{-1, 1}));
    EXPECT_EQ(g->CellAtPoint({25, 5}, true), (CCellID{0, 1}));
    EXPECT_EQ(g->CellAtPoint({95, 25}), (CCellID{6, -1}));
    // The client is 83 high, so rows 5 to 11 fill 10..80 and row 12 shows only its first 3 pixels.
    // It counts as visible but not as fully visible.
    EXPECT_EQ(g->VisibleBlock(), (CCellBlock{5, 0, 12, 2}));
    EXPECT_EQ(g->FullyVisibleBlock(), (CCellBlock{5, 0, 11, 1}));  // column 2 ends at 89
}

// The columns start at 4 * 20 = 80. The difference to the client is divided evenly and the
// remainder goes one pixel at a time to the first columns taking part: 87 - 80 = 7 over 3 is 2
// each and 1 left, giving 23, 22, 22. Shrinking mirrors this: -7 gives 17, 18, 18.
TEST_F(PaintTest, StretchingSpreadsTheRemainder) {
    struct Case {
        const char* what;
        int fixed_cols;
        bool include_fixed;
        int client_width;
        std::vector<int> widths;
    };
    const Case cases[] = {
        {"7 over 3", 1, false, 87, {20, 23, 22, 22}},
        {"-7 over 3", 1, false, 73, {20, 17, 18, 18}},
        {"7 over 4, with the fixed one", 1, true, 87, {22, 22, 22, 21}},
        {"all fixed: nothing to spread over", 4, false, 100, {20, 20, 20, 20}},
        {"shrinking below 0 stops at 0", 1, false, 10, {20, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        auto g = grid(2, 4, 1, c.fixed_cols, {0, 0, c.client_width, 100});
        g->StretchColumns(c.include_fixed);
        std::vector<int> widths;
        for (int i = 0; i < 4; ++i) widths.push_back(g->GetColumnPixels(i));
        EXPECT_EQ(widths, c.widths) << c.what;
    }
}

// A grid with nothing but fixed columns keeps its widths of 20 when the window grows, while one
// without fixed columns spreads the gain until its columns fill the 150 pixels.
TEST_F(PaintTest, ResizingStretchesEvenWhenAllColumnsAreFixed) {
    auto g = grid(2, 2, 2, 2, {0, 0, 100, 100});
    gui::move_window(g->hwnd(), {0, 0, 150, 120});
    EXPECT_EQ(g->GetColumnPixels(0), 20);
    auto h = grid(2, 2, 0, 0, {0, 0, 100, 100});
    gui::move_window(h->hwnd(), {0, 0, 150, 120});
    EXPECT_EQ(h->GetColumnPixels(0) + h->GetColumnPixels(1), 150);
}

TEST_F(PaintTest, StretchLastColumnLeavesRoomForTheVerticalBar) {
    auto g = grid(30, 2, 0, 0, {0, 0, 100, 100});
    // The client (83 beside the shown bar) less the columns, less a bar's width again.
    g->StretchLastColumn();
    // This comes to 46, so the columns total 66 and the 17 pixels of a further bar stay free.
    EXPECT_EQ(g->GetColumnPixels(1), 20 + (83 - 40) - 17);
    g->SetColumnPixels(0, 120);
    g->StretchLastColumn();  // nothing to gain
    EXPECT_EQ(g->GetColumnPixels(1), 46);
}

TEST_F(PaintTest, FittingSkipsHiddenColumns) {
    auto g = grid(3, 3, 1, 0);
    g->PutCellText(0, 0, "abcd");
    g->PutCellText(2, 0, "abcdefgh");
    g->PutCellText(1, 1, "x");
    g->SetColumnPixels(2, 0);
    g->FitColumnsToText();
    // Fitting takes the widest text of the column, header and data alike: 8 characters of 6 pixels
    // plus 24 around them is 72.
    EXPECT_EQ(g->GetColumnPixels(0), 8 * 6 + 24);
    EXPECT_EQ(g->GetColumnPixels(1), 6 + 24);
    EXPECT_EQ(g->GetColumnPixels(2), 0);
    g->FitAllToText(GVS_HEADER);
    // With GVS_HEADER only the fixed row is measured, so column 0 narrows to "abcd", 48 pixels,
    // and the data row keeps its height of 10.
    EXPECT_EQ(g->GetColumnPixels(0), 4 * 6 + 24);
    EXPECT_EQ(g->GetRowPixels(0), 12 + 12);
    EXPECT_EQ(g->GetRowPixels(1), 10);
}

TEST_F(PaintTest, VirtualPaintIsFramedByCacheHints) {
    // The grid starts empty and gets its size only after callback mode is on, so the owner
    // supplies the cells through display requests.
    auto g = grid(0, 0, 0, 0, {0, 0, 100, 35});
    g->SetCallbackMode(true);
    g->SetRowTotal(50);
    g->SetColumnTotal(3);
    g->SetHeaderRowTotal(1);
    for (int r = 0; r < 50; ++r) g->SetRowPixels(r, 10);
    for (int c = 0; c < 3; ++c) g->SetColumnPixels(c, 20);
    int asked = 0;
    display = [&](GRIDITEM&) { ++asked; };
    hints.clear();
    paint(*g);
    // Below the header 25 pixels remain, which show rows 1 and 2 whole and half of row 3. The hint
    // before drawing names that non-fixed block, and an empty block after it marks the end of the
    // paint.
    EXPECT_EQ(hints, (std::vector<CCellBlock>{{1, 0, 3, 2}, {}}));
    // Each drawn cell is asked for once: the header row, which the hint leaves out, and three data
    // rows, by 3 columns.
    EXPECT_EQ(asked, 4 * 3);
}

TEST_F(PaintTest, PictureOfAGridWithFocusAndSortMark) {
    auto g = grid(10, 5, 1, 1, {0, 0, 300, 200}, 18, 56);
    texts(*g);
    g->SetFocusCell({3, 2});
    g->PutCellState(3, 2, GRIDSTATE_FOCUSED);
    g->SetSortColumn(3);
    gui::CairoDc picture(300, 200);
    // The fixture's paint() reads the recording context, so here the grid is invalidated and
    // painted through the message queue onto the picture instead.
    gui::set_screen_context(&picture);
    gui::invalidate(g->hwnd());
    gui::pump_messages();
    const auto path = std::filesystem::temp_directory_path() / "ferrant_grid_smoke.png";
    ASSERT_TRUE(picture.write_png(path.string()));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char magic[8] = {};
    EXPECT_EQ(std::fread(magic, 1, 8, f), 8u);
    std::fclose(f);
    // A PNG file starts with a byte that is not text, followed by the letters "PNG", so the P is
    // at index 1.
    EXPECT_EQ(magic[1], 'P');
    EXPECT_GT(std::filesystem::file_size(path), 1000u);
    std::filesystem::remove(path);
    // The window system was given the address of a local object, so the recording context goes
    // back before that object is destroyed.
    gui::set_screen_context(&dc);
}

}  // namespace
}  // namespace ferrant::test

namespace ferrant::test {
namespace {

TEST_F(PaintTest, WindowSetUpFontsAndSystemColours) {
    auto g = grid(2, 2, 1, 1);
    EXPECT_EQ(g->tooltip().text(), "Ctrl+clic");
    EXPECT_TRUE(gui::window_ex_style(g->hwnd()) & gui::WS_EX_CLIENTEDGE);
    EXPECT_EQ(gui::send_message(g->hwnd(), gui::WM_ERASEBKGND), 1);

    // The font message carries a pointer to the LogFont, and all four default cells must take it
    // over. Their margin follows as half the font height: 10 for 20, as it was 6 for 12.
    gui::LogFont big;
    big.height = -20;
    gui::send_message(g->hwnd(), gui::WM_SETFONT, gui::WParam(&big));
    for (bool fr : {false, true})
        for (bool fc : {false, true}) {
            EXPECT_EQ(g->DefaultCellOf(fr, fc)->GetFont()->height, -20);
            EXPECT_EQ(g->DefaultCellOf(fr, fc)->GetMargin(), 10);
        }
    auto* font =
        reinterpret_cast<const gui::LogFont*>(gui::send_message(g->hwnd(), gui::WM_GETFONT));
    EXPECT_EQ(font->height, -20);

    // Set before the system colours change, to show that only default cells still using a system
    // colour follow the change.
    g->DefaultCellOf(true, false)->SetBackColour(0x111111);  // a colour of the program's own
    gui::set_system_colour(gui::COLOR_WINDOW, 0x222222);
    gui::set_system_colour(gui::COLOR_BTNSHADOW, 0x333333);
    gui::send_message(g->hwnd(), gui::WM_SYSCOLORCHANGE);
    EXPECT_EQ(g->DefaultCellOf(false, false)->GetBackColour(), 0x222222u);
    EXPECT_EQ(g->DefaultCellOf(true, false)->GetBackColour(), 0x111111u);
    EXPECT_EQ(g->GetGridBkColour(), 0x333333u);
}

// RepaintCell draws at once, without a paint message. No background pass has run, so the cell must
// fill its own rectangle and then restore the grid lines on its last row and column of pixels, y
// 29 and x 59.
TEST_F(PaintTest, RepaintCellErasesAndRedrawsItsLines) {
    auto g = grid(3, 3, 1, 1);
    g->SetGridLineColour(0x0000FF);
    dc.clear();
    ASSERT_TRUE(g->RepaintCell(2, 2));
    EXPECT_TRUE(logged("fill_rect 40 20 60 30 ffffff"));  // erased, unlike in a paint
    EXPECT_TRUE(logged("move_to 40 29"));
    EXPECT_TRUE(logged("line_to 60 29"));
    EXPECT_TRUE(logged("move_to 59 20"));
    EXPECT_TRUE(logged("line_to 59 30"));
    g->SetScrollPos(gui::SB_VERT, 0);
    EXPECT_FALSE(g->RepaintCell(5, 5));
    gui::set_screen_context(nullptr);  // no context: the cell is invalidated instead
    // Clears what is already invalid, so that the rectangle found afterwards comes from
    // RepaintCell alone. The call still returns true, as the cell will be drawn by a later paint.
    gui::validate(g->hwnd());
    ASSERT_TRUE(g->RepaintCell(1, 1));
    EXPECT_EQ(gui::invalid_rect(g->hwnd()), (gui::Rect{20, 10, 40, 20}));
}

}  // namespace
}  // namespace ferrant::test
