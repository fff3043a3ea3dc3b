// In-place editing and the grid's keys: message scripts into the headless window system,
// checked through the editor window, the cells and the owner's notices.
#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/gui/controls.h"
#include "tests/controls/grid_host.h"

namespace ferrant::test {
namespace {

// Drives a small grid with key and character messages and follows the edit through the focus:
// while a cell is edited, its editor window holds the focus, and that is how the tests find it. A
// key opens the editor on the focus cell, and further keys or a change of focus end it. Closing,
// and opening the next cell, may finish only through posted messages, so the tests pump them
// before they look at the cells. The owner's answers at the start and the end of an edit decide
// whether it opens and whether its text is kept.
class EditTest : public GridHost {
  protected:
    // A 3 x 3 grid with one fixed row and column, cells "rc", the focus on (1, 1).
    std::unique_ptr<CGridCtrl> editable(uint32_t format = 0) {
        auto g = grid(3, 3, 1, 1, {0, 0, 200, 100}, 20, 40);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                g->PutCellText(r, c, std::to_string(r) + std::to_string(c));
                g->PutCellFormat(r, c, format);
            }
        // Filling the cells may mark them as modified, so the marks are cleared after it. The
        // notices are emptied last, so a test sees only what it causes itself.
        g->PutModifiedMark(false);
        g->SetFocusCell({1, 1});
        gui::set_focus(g->hwnd());
        notices.clear();
        return g;
    }
    static void key(gui::Hwnd w, int vk) { gui::send_message(w, gui::WM_KEYDOWN, gui::WParam(vk)); }
    static void chr(gui::Hwnd w, char c) { gui::send_message(w, gui::WM_CHAR, gui::WParam(c)); }
    // The window that has the focus when it is an editor, else 0.
    gui::Hwnd editor() const {
        // An editor that is open without the focus is not found here and gives 0 too; CellIsInEdit
        // tells whether a cell is still being edited.
        const gui::Hwnd f = gui::focus();
        return gui::window_class_name(f) == gui::kEditClass ? f : 0;
    }
};

TEST_F(EditTest, HowTheEditorOpens) {
    struct Case {
        std::function<void(gui::Hwnd)> start;
        std::string text;
        std::pair<int, int> selection;
    };
    // Typing replaces the "11" with the character, Backspace opens with its last character
    // removed, and F2 keeps it with the caret at the end. "(" has the same code, 40, as the Down
    // key, so a mix-up of characters and keys would move the focus cell instead.
    const Case cases[] = {
        {[](gui::Hwnd g) { chr(g, 'x'); }, "x", {1, 1}},
        {[](gui::Hwnd g) { chr(g, ' '); }, " ", {1, 1}},  // a character, not a key
        {[](gui::Hwnd g) { chr(g, '('); }, "(", {1, 1}},
        {[](gui::Hwnd g) { chr(g, 8); }, "1", {1, 1}},
        {[](gui::Hwnd g) { key(g, gui::VK_F2); }, "11", {2, 2}},
    };
    for (const Case& c : cases) {
        auto g = editable();
        c.start(g->hwnd());
        ASSERT_NE(editor(), 0u);
        EXPECT_EQ(gui::edit_text(editor()), c.text);
        EXPECT_EQ(gui::edit_selection(editor()), c.selection);
        EXPECT_TRUE(g->CellIsInEdit(1, 1));
        EXPECT_EQ(notices.front(), (Notice{GRIDN_BEGINLABELEDIT, 1, 1}));
    }
}

TEST_F(EditTest, EscapeAndTheKeysThatOpenNothing) {
    auto g = editable();
    chr(g->hwnd(), 27);
    EXPECT_EQ(editor(), 0u);
    g->PutCellState(1, 1, GRIDSTATE_READONLY);
    chr(g->hwnd(), 'x');
    EXPECT_EQ(editor(), 0u);
    g->PutCellState(1, 1, 0);
    // The cell is writable again, so now the owner's -1 alone keeps the editor shut.
    answer = [](int code) { return gui::LResult(code == GRIDN_BEGINLABELEDIT ? -1 : 0); };
    chr(g->hwnd(), 'x');
    EXPECT_EQ(editor(), 0u);
    EXPECT_EQ(gui::send_message(g->hwnd(), gui::WM_GETDLGCODE), 0x83);
    // With Ctrl down the answer loses the bit 2. The key state is global, so it is released again,
    // or later messages would still see Ctrl held.
    gui::set_key_down(gui::VK_CONTROL, true);
    EXPECT_EQ(gui::send_message(g->hwnd(), gui::WM_GETDLGCODE), 0x81);
    gui::set_key_down(gui::VK_CONTROL, false);
}

TEST_F(EditTest, EscapeRestoresTheTextWithoutAModifiedMark) {
    auto g = editable();
    chr(g->hwnd(), 'x');
    chr(editor(), 'y');
    EXPECT_EQ(gui::edit_text(editor()), "xy");
    chr(editor(), 27);
    gui::pump_messages();
    EXPECT_EQ(editor(), 0u);
    EXPECT_EQ(g->ReadCellText(1, 1), "11");
    EXPECT_FALSE(g->ReadModifiedMark(1, 1));
    EXPECT_FALSE(g->CellIsInEdit(1, 1));
}

TEST_F(EditTest, TheOwnerMayRefuseTheNewText) {
    for (gui::LResult answer_end : {0, -1}) {
        auto g = editable();
        // An answer of 0 lets the text in and sets the modified mark; -1 leaves "11" unmarked. The
        // start of the edit gets 0 in both rounds, so the editor opens.
        answer = [=](int code) { return code == GRIDN_ENDLABELEDIT ? answer_end : 0; };
        chr(g->hwnd(), 'n');
        // Taking the focus back is what ends the edit here.
        gui::set_focus(g->hwnd());
        gui::pump_messages();
        EXPECT_EQ(g->ReadCellText(1, 1), answer_end ? "11" : "n");
        EXPECT_EQ(g->ReadModifiedMark(1, 1), answer_end == 0);
    }
}

TEST_F(EditTest, ArrowsStayInAClickedEditorAndCtrlArrowsLeave) {
    auto g = editable();
    key(g->hwnd(), gui::VK_F2);
    const gui::Hwnd first = editor();
    key(first, gui::VK_RIGHT);
    EXPECT_EQ(editor(), first);
    gui::set_key_down(gui::VK_CONTROL, true);
    // Ctrl is read from the key state, not from the message, so it must be down while the key is
    // handled.
    key(first, gui::VK_RIGHT);
    gui::set_key_down(gui::VK_CONTROL, false);
    gui::pump_messages();
    EXPECT_FALSE(gui::is_window(first));
    EXPECT_EQ(g->GetFocusCell(), (CCellID{1, 2}));
    ASSERT_NE(editor(), 0u);
    EXPECT_EQ(gui::edit_text(editor()), "12");
    // The next cell opens with its whole text selected, so the "z" typed below replaces "12" and
    // does not extend it.
    EXPECT_EQ(gui::edit_selection(editor()), (std::pair{0, 2}));
    // An editor opened by typing leaves on a plain arrow.
    chr(editor(), 'z');
    key(editor(), gui::VK_DOWN);
    gui::pump_messages();
    EXPECT_EQ(g->ReadCellText(1, 2), "z");
    EXPECT_EQ(g->GetFocusCell(), (CCellID{2, 2}));
}

TEST_F(EditTest, TabEndsTheEditAndOpensTheNextCellSelected) {
    auto g = editable();
    chr(g->hwnd(), 'a');
    // Tab goes to the editor as a character. It stores "a" and moves on to (1, 2), whose editor
    // then has the focus.
    chr(editor(), '\t');
    gui::pump_messages();
    EXPECT_EQ(g->ReadCellText(1, 1), "a");
    EXPECT_TRUE(g->ReadModifiedMark(1, 1));
    EXPECT_EQ(g->GetFocusCell(), (CCellID{1, 2}));
    ASSERT_NE(editor(), 0u);
    EXPECT_EQ(gui::edit_selection(editor()), (std::pair{0, 2}));
}

TEST_F(EditTest, ReturnGrowsAMultiLineCellAndEndsASingleLineOne) {
    auto g = editable();
    key(g->hwnd(), gui::VK_F2);
    chr(editor(), 13);
    EXPECT_EQ(gui::edit_text(editor()), "11\r\n");
    // Falls back to the default font when the editor has none set, so the expected heights follow
    // the font in use.
    const int line = gui::font_pixel_height(gui::edit_font(editor()).value_or(gui::default_font()));
    // Two lines and half a line of room. The row rounds down and the editor up: a line of 17 gives
    // 8 + 34 = 42 for the row and 43 for the editor, while an even height gives the same for both.
    EXPECT_EQ(g->GetRowPixels(1), line / 2 + 2 * line);
    EXPECT_EQ(gui::window_rect(editor()).height(), int(std::ceil(2.5 * line)));

    // With the single-line format, Return closes the editor and opens no other cell.
    auto single = editable(gui::DT_SINGLELINE);
    key(single->hwnd(), gui::VK_F2);
    chr(editor(), 13);
    gui::pump_messages();
    EXPECT_EQ(editor(), 0u);
    EXPECT_FALSE(single->CellIsInEdit(1, 1));
}

TEST_F(EditTest, APasteGoesIntoTheOpenEditor) {
    auto g = editable();
    key(g->hwnd(), gui::VK_F2);
    gui::set_clipboard_text("p\tq");
    // The command goes to the grid, which passes the paste on to its open editor. F2 left the
    // caret at the end, so the text is added after "11".
    gui::send_message(g->hwnd(), gui::WM_COMMAND, 0xE125);
    ASSERT_NE(editor(), 0u);
    EXPECT_EQ(gui::edit_text(editor()), "11p\tq");
    EXPECT_EQ(g->ReadCellText(1, 2), "12");  // nothing spread over the cells
    gui::set_focus(g->hwnd());
    gui::pump_messages();
    EXPECT_EQ(g->ReadCellText(1, 1), "11p\tq");
}

TEST_F(EditTest, RemovingTheEditedRowClosesTheEditorQuietly) {
    auto g = editable();
    chr(g->hwnd(), 'q');
    const gui::Hwnd e = editor();
    ASSERT_TRUE(g->RemoveRowAt(1));
    // Checked before any message is pumped: the editor must be gone when RemoveRowAt returns, as
    // its cell no longer exists.
    EXPECT_FALSE(gui::is_window(e));
    // The change of focus would normally end an edit and tell the owner; after the removal no such
    // notice may follow.
    gui::set_focus(g->hwnd());
    gui::pump_messages();
    EXPECT_EQ(std::count_if(notices.begin(), notices.end(),
                            [](const Notice& n) { return n.code == GRIDN_ENDLABELEDIT; }),
              0);
}

TEST_F(EditTest, AnOwnerMayRemoveRowsOrReplaceTheCellInItsEndAnswer) {
    struct Case {
        const char* what;
        CCellID edited;
        std::string row1;  // column 1 of row 1 afterwards
    };
    // The cell the owner's replacement hands back, kept past the next edit.
    std::unique_ptr<CGridCellBase> handed_back;
    // Removing the edited row itself, or the row above it, which moves the edited one up;
    // putting another cell object in the edited one's place.
    const Case cases[] = {
        {"remove the edited row", {1, 1}, "21"},
        {"remove the row above", {2, 1}, "n"},
        {"put another cell object", {1, 1}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto g = editable();
        g->SetFocusCell(c.edited);
        const bool replace = c.row1.empty();
        bool answered = false;
        answer = [&](int code) {
            if (code == GRIDN_ENDLABELEDIT && !std::exchange(answered, true)) {
                if (replace)
                    handed_back = g->PutCellObject(1, 1, std::make_unique<CGridCell>());
                else
                    g->RemoveRowAt(1);
            }
            return gui::LResult(0);
        };
        chr(g->hwnd(), 'n');
        gui::set_focus(g->hwnd());
        gui::pump_messages();
        ASSERT_TRUE(answered);
        EXPECT_EQ(g->GetRowTotal(), replace ? 3 : 2);
        // The cell now at the old address is neither written nor marked.
        EXPECT_EQ(g->ReadCellText(1, 1), c.row1);
        EXPECT_FALSE(g->ReadModifiedMark(1, 1));
        EXPECT_FALSE(g->CellIsInEdit(1, 1));
        if (replace) {
            ASSERT_TRUE(handed_back);
            EXPECT_FALSE(handed_back->IsEditing());
        }
        // Another edit drops the closed editor; the grid's end must not reach it, nor the
        // cell handed back.
        g->SetFocusCell({1, 2});
        chr(g->hwnd(), 'y');
        ASSERT_NE(editor(), 0u);
        handed_back.reset();
    }
}

TEST_F(EditTest, SwitchingVirtualModeClosesTheEditOfTheSharedCell) {
    auto g = grid(0, 0, 0, 0);
    g->SetCallbackMode(true);
    g->SetRowTotal(3);
    g->SetColumnTotal(3);
    display = [](GRIDITEM& item) { item.text = "v"; };
    g->SetEditable(true);
    g->SetFocusCell({1, 1});
    gui::set_focus(g->hwnd());
    chr(g->hwnd(), 'x');
    const gui::Hwnd e = editor();
    ASSERT_NE(e, 0u);
    g->SetCallbackMode(false);
    EXPECT_FALSE(gui::is_window(e));
    // The old edit reaches none of the new cells.
    g->SetRowTotal(3);
    g->SetColumnTotal(3);
    gui::set_focus(g->hwnd());
    gui::pump_messages();
    EXPECT_EQ(g->ReadCellText(1, 1), "");
    EXPECT_FALSE(g->ReadModifiedMark(1, 1));
    // Another edit drops the closed editor; destroying the grid must not reach it.
    g->SetFocusCell({1, 1});
    chr(g->hwnd(), 'y');
    ASSERT_NE(editor(), 0u);
}

TEST_F(EditTest, RowsColumnsAndCellObjectsThatMoveEndTheEditFirst) {
    struct Case {
        const char* what;
        std::function<void(CGridCtrl&)> move;
        CCellID edited_lands;  // where the edited cell ends up; none: it was handed back
    };
    // The cell a replacement hands back, kept past the next edit and then destroyed.
    std::unique_ptr<CGridCellBase> handed_back;
    const Case cases[] = {
        {"sort by text", [](CGridCtrl& g) { g.SortRowsByText(1, false); }, {1, 1}},
        {"sort", [](CGridCtrl& g) { g.SortRows(1, false); }, {1, 1}},
        {"insert a row above", [](CGridCtrl& g) { g.AddRowAt("n", 1); }, {3, 1}},
        {"remove a row above", [](CGridCtrl& g) { g.RemoveRowAt(1); }, {1, 1}},
        {"insert a column before", [](CGridCtrl& g) { g.AddColumnAt("h", 0, 1); }, {2, 2}},
        {"remove a column before", [](CGridCtrl& g) { g.RemoveColumnAt(0); }, {2, 0}},
        {"change the cell's class",
         [](CGridCtrl& g) { g.ChangeCellClass(2, 1, kGridCellClass); },
         {2, 1}},
        {"put another cell object",
         [&](CGridCtrl& g) { handed_back = g.PutCellObject(2, 1, std::make_unique<CGridCell>()); },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto g = editable();
        g->SetFocusCell({2, 1});
        chr(g->hwnd(), 'z');
        const gui::Hwnd e = editor();
        ASSERT_NE(e, 0u);
        c.move(*g);
        gui::set_focus(g->hwnd());
        gui::pump_messages();
        EXPECT_FALSE(gui::is_window(e));
        if (handed_back) {
            EXPECT_STREQ(handed_back->GetText(), "z");
            EXPECT_FALSE(handed_back->IsEditing());
            EXPECT_EQ(g->ReadCellText(2, 1), "");
        } else {
            EXPECT_EQ(g->ReadCellText(c.edited_lands.row, c.edited_lands.col), "z");
        }
        EXPECT_EQ(std::count_if(notices.begin(), notices.end(),
                                [](const Notice& n) { return n.code == GRIDN_ENDLABELEDIT; }),
                  1);
        for (int r = 0; r < g->GetRowTotal(); ++r)
            for (int col = 0; col < g->GetColumnTotal(); ++col)
                EXPECT_FALSE(g->CellIsInEdit(r, col)) << r << "," << col;
        // Another edit drops the closed editor; the grid's end must not reach it, nor the
        // cell handed back.
        g->SetFocusCell({1, 1});
        chr(g->hwnd(), 'y');
        ASSERT_NE(editor(), 0u);
        handed_back.reset();
    }
}

// A grid that counts what its virtual hooks hear.
class HookedGrid : public CGridCtrl {
  public:
    using CGridCtrl::CGridCtrl;
    void EditorGrew(bool, int row, int col) override { grew.push_back({row, col}); }
    void MarkEverything() override {
        ++select_all;
        CGridCtrl::MarkEverything();
    }
    std::vector<CCellID> grew;
    int select_all = 0;
};

TEST_F(EditTest, TheEditorGrowsToItsWholeTextPlusTwoSpacesAndTellsTheGrid) {
    HookedGrid g(3, 3, 1, 1);
    ASSERT_TRUE(g.Create({0, 0, 200, 100}, owner, 99, gui::WS_CHILD | gui::WS_VISIBLE));
    g.PutCellText(1, 1, "11");
    g.SetColumnPixels(1, 20);
    g.SetFocusCell({1, 1});
    gui::set_focus(g.hwnd());
    gui::send_message(g.hwnd(), gui::WM_KEYDOWN, gui::VK_F2);
    chr(editor(), 13);
    const int advance = gui::font_advance(gui::edit_font(editor()).value_or(gui::default_font()));
    // "11\r\n" and two spaces: six characters, wider than the cell and its widest line.
    chr(editor(), 'x');
    EXPECT_EQ(gui::window_rect(editor()).width(), 6 * advance);
    EXPECT_EQ(g.grew, (std::vector<CCellID>{{1, 1}, {1, 1}}));
    // Select-all goes through the grid's hook, by key and by command.
    gui::set_focus(g.hwnd());
    gui::pump_messages();
    gui::set_key_down(gui::VK_CONTROL, true);
    key(g.hwnd(), 'A');
    gui::set_key_down(gui::VK_CONTROL, false);
    gui::send_message(g.hwnd(), gui::WM_COMMAND, 0xE12A);
    EXPECT_EQ(g.select_all, 2);
    EXPECT_TRUE(g.CellIsMarked(2, 2));
}

TEST_F(EditTest, NoEditorOpensWhileAMouseOperationRuns) {
    auto g = editable();
    gui::send_message(g->hwnd(), gui::WM_LBUTTONDOWN, 0, gui::point_param({50, 45}));
    ASSERT_NE(g->GetMouseMode(), CGridCtrl::MouseIdle);
    chr(g->hwnd(), 'x');
    EXPECT_EQ(editor(), 0u);
    gui::send_message(g->hwnd(), gui::WM_LBUTTONUP, 0, gui::point_param({50, 45}));
    chr(g->hwnd(), 'x');
    EXPECT_NE(editor(), 0u);
}

TEST_F(EditTest, GridKeys) {
    auto g = editable();
    g->SetFocusCell({2, 2});
    key(g->hwnd(), gui::VK_TAB);  // last cell of the last row: left to the dialog
    EXPECT_EQ(g->GetFocusCell(), (CCellID{2, 2}));
    g->SetFocusCell({1, 2});
    key(g->hwnd(), gui::VK_TAB);
    // From the end of row 1 the focus goes to column 1 of the next row, passing over the fixed
    // column 0.
    EXPECT_EQ(g->GetFocusCell(), (CCellID{2, 1}));
    key(g->hwnd(), gui::VK_DELETE);
    EXPECT_EQ(g->ReadCellText(2, 1), "");

    // Down on an edit-next row opens its second cell first.
    g->PutCellData(1, 0, GRID_ROWDATA_EDITNEXT);
    g->SetFocusCell({1, 2});
    key(g->hwnd(), gui::VK_DOWN);
    // The cell in edit and the focus cell differ here: the focus moves down from (1, 2) to (2, 2)
    // as usual, while the editor opens at (1, 1).
    EXPECT_TRUE(g->CellIsInEdit(1, 1));
    EXPECT_EQ(g->GetFocusCell(), (CCellID{2, 2}));
    gui::set_focus(g->hwnd());
    gui::pump_messages();

    // Not editable: Ctrl+V and Ctrl+X do nothing, Ctrl+C still copies.
    g->SetEditable(false);
    g->ClearSelection();
    // The selected cell is what Ctrl+C copies. Ctrl+X must leave both its "11" and the "p" on the
    // clipboard, since a cut would change the two.
    g->PutCellState(1, 1, GRIDSTATE_SELECTED);
    gui::set_clipboard_text("p");
    gui::set_key_down(gui::VK_CONTROL, true);
    key(g->hwnd(), 'V');
    key(g->hwnd(), 'X');
    EXPECT_EQ(g->ReadCellText(1, 1), "11");
    EXPECT_EQ(gui::clipboard_text(), "p");
    key(g->hwnd(), 'C');
    gui::set_key_down(gui::VK_CONTROL, false);
    EXPECT_EQ(gui::clipboard_text(), "11");
}

}  // namespace
}  // namespace ferrant::test
