// The column tree's in-place editors: how the edit field and the drop-down list open
// over a cell, the ways an edit ends and what it stores, the owner's say over the list,
// and edits whose cell or view goes away while they are open.
#include "tests/controls/column_tree_host.h"

namespace ferrant::test {
namespace {

// Opens an editor by sending a button press to the tree, then checks the editor window, the cell's
// stored text and the notices the owner has kept. The edit field and the list appear while the
// press is being handled, so the helpers can return a window handle straight away. Tests then end
// the edit by a key, a pick, a change of focus, a scroll message or the removal of the cell. They
// hold the handle in a local, because the view hands out the same editor object for the next edit
// and only the old handle can show that its window is gone.
class ColumnTreeEditTest : public ColumnTreeHost {
  protected:
    // Column 1 of item one holds "old" with the edit style; column 1 of two "green" with
    // the list style. The owner fills lists with three colours and keeps them.
    void SetUp() override {
        ColumnTreeHost::SetUp();
        view->PutCellText(one, 1, "old");
        view->SetCellStyle(one, 1, 0, CTCELL_EDIT);
        view->PutCellText(two, 1, "green");
        view->SetCellStyle(two, 1, 0, CTCELL_COMBO);
        // Answering 1 keeps the list; an unfilled list answered with 0 is closed again at once.
        // Other notices return before nm.combo is touched.
        answer = [](const NMCOLUMNTREE& nm) {
            if (nm.hdr.code != CTN_COMBOOPEN) return gui::LResult(0);
            for (const char* c : {"red", "green", "blue"}) gui::combo_add(nm.combo->hwnd(), c);
            return gui::LResult(1);
        };
    }
    // x 150 falls in column 1, which spans 100 to 180, and y 8 in the first row, 0 to 18. The
    // press alone opens the editor; no release is sent.
    gui::Hwnd open_edit() {
        send(tree, gui::WM_LBUTTONDOWN, {150, 8});
        return view->GetEditEditor().hwnd();
    }
    // The same column one row down: y 26 lies between 18 and 36. If the owner declines the list,
    // its window is already destroyed when this returns.
    gui::Hwnd open_list() {
        send(tree, gui::WM_LBUTTONDOWN, {150, 26});
        return view->GetListEditor().hwnd();
    }
    // Sends characters only, without key-down messages. Going through uint8_t keeps a char above
    // 0x7F from being sign-extended in the wider parameter.
    static void type(gui::Hwnd w, std::string_view keys) {
        for (char c : keys) gui::send_message(w, gui::WM_CHAR, gui::WParam(uint8_t(c)));
    }
};

TEST_F(ColumnTreeEditTest, TheEditFieldOpensOverTheColumnWithTheFocus) {
    const gui::Hwnd edit = open_edit();
    ASSERT_TRUE(gui::is_window(edit));
    EXPECT_EQ(gui::window_class_name(edit), gui::kEditClass);
    EXPECT_EQ(gui::window_rect(edit), (gui::Rect{100, 0, 180, 18}));
    EXPECT_EQ(gui::parent_of(edit), tree);
    EXPECT_EQ(gui::control_id(edit), kColumnTreeEditorId);
    EXPECT_EQ(gui::window_style(edit), 0x50800000u);
    EXPECT_EQ(gui::edit_text(edit), "old");
    EXPECT_EQ(gui::focus(), edit);
    // The answer 0 alone would not show that the character was dropped, so the text is read again.
    EXPECT_EQ(gui::send_message(edit, gui::WM_SYSCHAR, 'x'), 0);
    EXPECT_EQ(gui::edit_text(edit), "old");
}

TEST_F(ColumnTreeEditTest, HowAnEditEnds) {
    // The caret starts in front of the text, so the "x" typed in each case gives "xold". Escape is
    // the one ending here that discards it.
    struct Case {
        const char* name;
        std::function<void(gui::Hwnd)> end;
        const char* stored;
    };
    const Case cases[] = {
        {"tab", [](gui::Hwnd e) { type(e, "\t"); }, "xold"},
        {"escape", [](gui::Hwnd e) { type(e, "\x1b"); }, "old"},
        {"focus", [this](gui::Hwnd) { gui::set_focus(owner); }, "xold"},
        {"click",
         [this](gui::Hwnd) {
             // The two rows end at y 36, so this click ends the edit without opening another.
             click({150, 60});
         },
         "xold"},
        {"wheel", [this](gui::Hwnd) { gui::send_message(tree, gui::WM_MOUSEWHEEL); }, "xold"},
        {"scroll", [this](gui::Hwnd) { gui::send_message(tree, gui::WM_VSCROLL); }, "xold"},
    };
    for (const Case& c : cases) {
        // Without this reset a case would start from the "xold" of the one before and end with
        // "xxold".
        view->PutCellText(one, 1, "old");
        const gui::Hwnd edit = open_edit();
        type(edit, "x");
        c.end(edit);
        // Checked before messages are pumped: the window must be gone and the text stored by the
        // time the ending message returns.
        EXPECT_FALSE(gui::is_window(edit)) << c.name;
        EXPECT_EQ(view->ReadCellText(one, 1), c.stored) << c.name;
        EXPECT_TRUE(notices.empty()) << c.name;  // the edit field sends no CTN_ENDEDIT
        gui::pump_messages();
    }
}

TEST_F(ColumnTreeEditTest, ReturnWithoutTheSingleLineFormatStaysInTheField) {
    const gui::Hwnd edit = open_edit();
    type(edit, "x\r");
    EXPECT_TRUE(gui::is_window(edit));
    EXPECT_EQ(gui::edit_text(edit), "xold");
    EXPECT_EQ(view->ReadCellText(one, 1), "old");
}

TEST_F(ColumnTreeEditTest, AnotherClickEndsTheOpenEditBeforeTheNextOpens) {
    view->PutCellText(two, 2, "two");
    view->SetCellStyle(two, 2, 0, CTCELL_EDIT);
    const gui::Hwnd first = open_edit();
    type(first, "x");
    // x 200 is in column 2 (180 to 260) and y 26 in the second row, so this press both stores the
    // first edit and opens the second.
    send(tree, gui::WM_LBUTTONDOWN, {200, 26});
    EXPECT_FALSE(gui::is_window(first));
    EXPECT_EQ(view->ReadCellText(one, 1), "xold");
    const gui::Hwnd second = view->GetEditEditor().hwnd();
    ASSERT_TRUE(gui::is_window(second));
    EXPECT_EQ(gui::edit_text(second), "two");
    EXPECT_EQ(gui::window_rect(second), (gui::Rect{180, 18, 260, 36}));
}

TEST_F(ColumnTreeEditTest, PickingFromTheListStoresItAndTellsTheOwner) {
    const gui::Hwnd list = open_list();
    ASSERT_TRUE(gui::is_window(list));
    // The list starts 3 pixels left of the column's edge at 100 and keeps its width of 80. The
    // height of 200 takes in the dropped part, not just the 18 pixel row.
    EXPECT_EQ(gui::window_rect(list), (gui::Rect{97, 18, 177, 218}));
    EXPECT_EQ(gui::window_style(list), 0x50A00003u);
    EXPECT_TRUE(gui::combo_dropped(list));
    EXPECT_EQ(gui::combo_selection(list), 1);  // the cell's text
    EXPECT_EQ(gui::combo_item_height(list), 18);
    EXPECT_EQ(gui::focus(), list);
    EXPECT_EQ(notices, (std::vector<TreeNotice>{{CTN_COMBOOPEN, two, 1}}));

    ASSERT_TRUE(gui::combo_pick(list, 2));
    EXPECT_EQ(view->ReadCellText(two, 1), "blue");
    EXPECT_FALSE(gui::is_window(list));
    EXPECT_EQ(notices, (std::vector<TreeNotice>{{CTN_COMBOOPEN, two, 1}, {CTN_ENDEDIT, two, 1}}));
}

TEST_F(ColumnTreeEditTest, EscapeInTheListKeepsTheText) {
    const gui::Hwnd list = open_list();
    type(list, "\x1b");
    EXPECT_FALSE(gui::is_window(list));
    EXPECT_EQ(view->ReadCellText(two, 1), "green");
    // Unlike the edit field, the list reports its end even when nothing was stored.
    EXPECT_EQ(notices.back(), (TreeNotice{CTN_ENDEDIT, two, 1}));
}

TEST_F(ColumnTreeEditTest, AListNobodyFillsGoesAtOnce) {
    std::vector<gui::Hwnd> offered;
    // Reads nm.combo without testing the code, which holds only while CTN_COMBOOPEN is the sole
    // notice; the checks below confirm that.
    answer = [&](const NMCOLUMNTREE& nm) {
        offered.push_back(nm.combo->hwnd());
        return gui::LResult(0);
    };
    open_list();
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_NE(offered[0], 0u);
    EXPECT_FALSE(gui::is_window(offered[0]));
    EXPECT_FALSE(view->GetListEditor().IsOpen());
    EXPECT_EQ(view->ReadCellText(two, 1), "green");
    EXPECT_EQ(notices, (std::vector<TreeNotice>{{CTN_COMBOOPEN, two, 1}}));
}

// Whatever takes the edited cell away closes its editor first and without a word; the
// focus moving on afterwards stores nothing.
TEST_F(ColumnTreeEditTest, AnEditWhoseCellGoesEndsSilently) {
    struct Case {
        const char* name;
        bool list;
        std::function<void()> remove;
    };
    const Case cases[] = {
        {"item", false, [this] { view->DeleteItemTree(one); }},
        {"all", false, [this] { view->RemoveAllCells(); }},
        {"view", false, [this] { view.reset(); }},
        {"list item", true, [this] { view->DeleteItemTree(two); }},
        {"list view", true, [this] { view.reset(); }},
    };
    for (const Case& c : cases) {
        // The fixture is already set up on entry and some cases destroy the view, so each case
        // rebuilds it. The lambdas capture this, not the handles, and so see the new view and
        // items.
        TearDown();
        SetUp();
        const gui::Hwnd editor = c.list ? open_list() : open_edit();
        ASSERT_TRUE(gui::is_window(editor)) << c.name;
        if (!c.list) type(editor, "x");
        // Opening a list has already sent CTN_COMBOOPEN, which must not count against the removal.
        notices.clear();
        c.remove();
        EXPECT_FALSE(gui::is_window(editor)) << c.name;
        // Gives a late reaction to the lost focus its chance to show; in the view cases there is
        // no view left to handle one.
        gui::set_focus(owner);
        gui::pump_messages();
        EXPECT_TRUE(notices.empty()) << c.name;
    }
}

}  // namespace
}  // namespace ferrant::test
