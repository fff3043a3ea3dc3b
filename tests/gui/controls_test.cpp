// The standard controls: edit typing and pasting, the drop-down list, header geometry and
// the tree's items, hit tests, rectangles and custom-draw stages; then what they do with
// the pointer and tell their parent: divider drags and double clicks, a picked list
// entry, clicks and scrolling on the tree, the fonts they keep and custom-draw colours.
#include "platform/gui/controls.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/gui/recording_dc.h"
#include "platform/gui/system.h"

namespace gui = ferrant::platform::gui;

namespace {

// Drives the edit, combo, header and tree controls through their functions and through window
// messages, then compares state, geometry and what the parent hears. Each test starts from a reset
// window system holding one visible parent, and the controls are made as its children. A derived
// fixture swaps in a parent procedure that records commands and notices, so tests can compare the
// whole sequence. Painting is observed through a recording device context or through the
// custom-draw notices sent to the parent.
class ControlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gui::reset_window_system();
        // The classes must be registered after the reset and before any window is made from them.
        gui::register_controls();
        gui::register_class({"Parent", 0, 0, 0});
        parent = gui::create_window({"Parent", "", gui::WS_VISIBLE, 0, {0, 0, 300, 300}, 0, 0, 0});
    }
    void TearDown() override { gui::reset_window_system(); }
    // Every control is 200 by 100 at the parent's origin with the id 5. The expected rectangles
    // and the ids in the recorded notices depend on these numbers.
    gui::Hwnd make(const char* cls, uint32_t style = 0) {
        return gui::create_window(
            {cls, "", gui::WS_CHILD | gui::WS_VISIBLE | style, 0, {0, 0, 200, 100}, parent, 0, 5});
    }
    void type(gui::Hwnd w, std::string_view keys) {
        // Going through uint8_t keeps a character above 127 from being sign-extended into a huge
        // WParam.
        for (char c : keys) gui::send_message(w, gui::WM_CHAR, gui::WParam(uint8_t(c)));
    }

    gui::Hwnd parent = 0;
};

TEST_F(ControlsTest, EditTypesReplacesAndPastes) {
    const gui::Hwnd single = make(gui::kEditClass);
    gui::edit_set_text(single, "abcdef");
    // The selection 1 to 3 covers "bc", so typing X replaces both and leaves the caret at 2, right
    // after it.
    gui::edit_set_selection(single, 1, 3);
    type(single, "X");
    EXPECT_EQ(gui::edit_text(single), "aXdef");
    EXPECT_EQ(gui::edit_selection(single), (std::pair{2, 2}));
    // From position 2 the two backspaces take away the X and then the a.
    type(single, "\b\b\r");  // Return is ignored on one line
    EXPECT_EQ(gui::edit_text(single), "def");
    gui::set_clipboard_text("12\r\n34");
    // An end of -1 selects to the end of the text, so the paste replaces all of it. The
    // single-line edit keeps the clipboard only up to its first line break.
    gui::edit_set_selection(single, 0, -1);
    gui::send_message(single, gui::WM_PASTE);
    EXPECT_EQ(gui::edit_text(single), "12");
    EXPECT_EQ(gui::edit_line_count(single), 1);

    const gui::Hwnd multi = make(gui::kEditClass, gui::ES_MULTILINE);
    // Return becomes a CR LF pair here. The caret stays at the end, so the paste is appended to
    // the b and its own line break makes a third line.
    type(multi, "a\rb");
    gui::send_message(multi, gui::WM_PASTE);
    EXPECT_EQ(gui::edit_text(multi), "a\r\nb12\r\n34");
    EXPECT_EQ(gui::edit_line_count(multi), 3);
    gui::LogFont f;
    f.height = 20;
    gui::send_message(multi, gui::WM_SETFONT, gui::WParam(&f));
    EXPECT_EQ(gui::edit_font(multi)->height, 20);
    gui::destroy_window(multi);
    EXPECT_EQ(gui::edit_text(multi), "");  // the state went with the window
}

TEST_F(ControlsTest, ComboAndHeader) {
    const gui::Hwnd combo = make(gui::kComboClass);
    EXPECT_EQ(gui::combo_add(combo, "one"), 0);
    EXPECT_EQ(gui::combo_add(combo, "two"), 1);
    // Two entries have the indexes 0 and 1, so 2 is refused.
    EXPECT_FALSE(gui::combo_set_selection(combo, 2));
    EXPECT_TRUE(gui::combo_set_selection(combo, 1));
    EXPECT_EQ(gui::combo_text(combo, gui::combo_selection(combo)), "two");
    gui::combo_show_dropdown(combo, true);
    EXPECT_TRUE(gui::combo_dropped(combo));
    gui::combo_clear(combo);
    EXPECT_EQ(gui::combo_selection(combo), -1);

    const gui::Hwnd header = make(gui::kHeaderClass);
    // Inserting at 0 pushes b to the right of a, and the index 9 lies past the end, so c is
    // appended. With the widths 20, 30 and 40, c spans 50 to 90.
    gui::header_insert(header, 0, "b", 30);
    gui::header_insert(header, 0, "a", 20);
    gui::header_insert(header, 9, "c", 40);
    EXPECT_EQ(gui::header_text(header, 2), "c");
    EXPECT_EQ(gui::header_item_rect(header, 2), (gui::Rect{50, 0, 90, 100}));
    EXPECT_FALSE(gui::header_set_width(header, 3, 5));
    // Removing a moves the others left by its 20 pixels. Only the indexes 0 and 1 remain, so
    // asking for 2 gives no rectangle.
    EXPECT_TRUE(gui::header_delete(header, 0));
    EXPECT_EQ(gui::header_item_rect(header, 1), (gui::Rect{30, 0, 70, 100}));
    EXPECT_EQ(gui::header_item_rect(header, 2), std::nullopt);
}

TEST_F(ControlsTest, TreeItemsRectanglesAndHits) {
    const gui::Hwnd tree = make(gui::kTreeClass);
    int payload = 0;
    const gui::TreeItem a = gui::tree_insert(tree, 0, "alpha", uintptr_t(&payload));
    const gui::TreeItem a1 = gui::tree_insert(tree, a, "one");
    const gui::TreeItem b = gui::tree_insert(tree, 0, "beta");
    // Parent 0 stands for the root, while an unknown parent inserts nothing and returns 0.
    EXPECT_EQ(gui::tree_insert(tree, 99, "orphan"), 0u);
    EXPECT_EQ(gui::tree_child(tree, 0), a);
    EXPECT_EQ(gui::tree_next(tree, a), b);
    EXPECT_EQ(gui::tree_parent(tree, a1), a);
    EXPECT_EQ(reinterpret_cast<int*>(gui::tree_data(tree, a)), &payload);
    EXPECT_EQ(gui::tree_item_rect(tree, a1, false), std::nullopt);  // collapsed
    // Rows are 18 high, so y 20 falls in the second row. That row is beta while alpha is collapsed
    // and becomes the child once alpha is expanded.
    EXPECT_EQ(gui::tree_hit_test(tree, {5, 20}), b);
    gui::tree_expand(tree, a, true);
    EXPECT_EQ(gui::tree_hit_test(tree, {5, 20}), a1);
    // The last argument chooses the text rectangle over the full row. It starts at 38 for a child
    // and is 8 pixels per character plus 4 wide, so "one" ends at 66.
    EXPECT_EQ(gui::tree_item_rect(tree, a1, true), (gui::Rect{38, 18, 38 + 3 * 8 + 4, 36}));
    EXPECT_EQ(gui::tree_item_rect(tree, b, false), (gui::Rect{0, 36, 200, 54}));
    // Three visible rows end at 54, so y 90 hits no item.
    EXPECT_EQ(gui::tree_hit_test(tree, {5, 90}), 0u);
    // Selecting the child and then deleting its parent shows that the whole branch goes and that
    // the selection does not keep a deleted item.
    ASSERT_TRUE(gui::tree_select(tree, a1));
    EXPECT_TRUE(gui::tree_delete(tree, a));
    EXPECT_EQ(gui::tree_selection(tree), 0u);
    EXPECT_EQ(gui::tree_child(tree, 0), b);
}

TEST_F(ControlsTest, TreeCustomDrawStages) {
    gui::RecordingDc dc;
    gui::set_screen_context(&dc);
    const gui::Hwnd tree = make(gui::kTreeClass);
    const gui::TreeItem a = gui::tree_insert(tree, 0, "a");
    const gui::TreeItem b = gui::tree_insert(tree, 0, "b");
    gui::tree_select(tree, b);
    std::vector<std::pair<uint32_t, gui::TreeItem>> stages;
    // The parent's answer steers the painting: the first stage has to ask for item notices, or no
    // item stage would follow. For a it suppresses the default drawing and asks for a notice
    // afterwards, while b is left to the tree.
    gui::set_window_proc(parent, [&](gui::Hwnd, uint32_t m, gui::WParam, gui::LParam lp) {
        if (m != gui::WM_NOTIFY) return gui::LResult(0);
        auto* cd = reinterpret_cast<gui::NMCUSTOMDRAW*>(lp);
        stages.push_back({cd->stage, cd->item});
        if (cd->stage == gui::CDDS_PREPAINT) return gui::CDRF_NOTIFYITEMDRAW;
        if (cd->item == a) return gui::CDRF_SKIPDEFAULT | gui::CDRF_NOTIFYPOSTPAINT;
        return gui::CDRF_DODEFAULT;
    });
    // Invalidating only marks the tree, and the paint arrives when the messages are pumped.
    gui::invalidate(tree);
    gui::pump_messages();
    // b has no post-paint entry because its answer did not ask for one.
    EXPECT_EQ(stages,
              (std::vector<std::pair<uint32_t, gui::TreeItem>>{{gui::CDDS_PREPAINT, 0},
                                                               {gui::CDDS_ITEMPREPAINT, a},
                                                               {gui::CDDS_ITEMPOSTPAINT, a},
                                                               {gui::CDDS_ITEMPREPAINT, b}}));
    // Only b was drawn by the tree, on the highlight.
    std::vector<std::string> drawn;
    // Only text and fills are compared, so other recorded calls do not affect the result.
    for (const auto& c : dc.calls())
        if (c.rfind("draw_text", 0) == 0 || c.rfind("fill_rect", 0) == 0) drawn.push_back(c);
    // b sits in the second row, 18 to 36, and its highlight is 12 wide: 8 for the one character
    // plus 4.
    EXPECT_EQ(drawn, (std::vector<std::string>{"fill_rect 19 18 31 36 d77800",
                                               "draw_text 19 19 27 35 000024 b"}));
}

// One message as the parent saw it. For a command the item holds the sender's window handle and
// the code and width stay 0; for a notice they come from the header's structure.
struct Heard {
    uint32_t message;
    gui::WParam wparam;
    int code;
    int item;
    int width;
    bool operator==(const Heard&) const = default;
};

// The same controls, with a parent that keeps the commands and notices it hears.
class ControlInputTest : public ControlsTest {
  protected:
    void SetUp() override {
        // The base set-up creates the parent, so it has to run before the procedure is replaced.
        ControlsTest::SetUp();
        gui::set_window_proc(parent, [this](gui::Hwnd, uint32_t m, gui::WParam wp, gui::LParam lp) {
            if (m == gui::WM_COMMAND) heard.push_back({m, wp, 0, int(lp), 0});
            if (m == gui::WM_NOTIFY) {
                const auto* nm = reinterpret_cast<const gui::NMHEADER*>(lp);
                // The fields are copied out because the structure behind the pointer belongs to
                // the sender and need not outlive the call.
                heard.push_back({m, wp, nm->hdr.code, nm->item, nm->width});
            }
            return gui::LResult(0);
        });
    }
    static void send(gui::Hwnd w, uint32_t msg, gui::Point p) {
        gui::send_message(w, msg, 0, gui::point_param(p));
    }

    std::vector<Heard> heard;
};

TEST_F(ControlInputTest, HeaderDividerDrags) {
    // The header of the first round still exists in the second, with the same id, so the record is
    // cleared to keep the rounds apart.
    for (bool full : {true, false}) {
        heard.clear();
        const gui::Hwnd header = make(gui::kHeaderClass, full ? gui::HDS_FULLDRAG : 0);
        gui::header_insert(header, 0, "a", 40);
        gui::header_insert(header, 1, "b", 0);
        gui::header_insert(header, 2, "c", 30);
        send(header, gui::WM_LBUTTONDOWN, {42, 5});  // the zero-width b lies on a's edge
        EXPECT_EQ(gui::capture(), header);
        // The width is the pointer's x less the item's left edge at 40, not the distance from the
        // press at 42. So 55 gives 15, 30 is held at 0, and the release at 50 gives 10.
        send(header, gui::WM_MOUSEMOVE, {55, 5});
        send(header, gui::WM_MOUSEMOVE, {30, 5});  // left of the item: width 0
        send(header, gui::WM_LBUTTONUP, {50, 5});
        EXPECT_EQ(gui::capture(), 0u);
        EXPECT_EQ(gui::header_width(header, 1), 10);
        // With full drag each move is reported as it happens; without it only the release is. The
        // final width is the same.
        std::vector<Heard> expected;
        if (full) {
            expected.push_back({gui::WM_NOTIFY, 5, gui::HDN_ITEMCHANGED, 1, 15});
            expected.push_back({gui::WM_NOTIFY, 5, gui::HDN_ITEMCHANGED, 1, 0});
        }
        expected.push_back({gui::WM_NOTIFY, 5, gui::HDN_ITEMCHANGED, 1, 10});
        EXPECT_EQ(heard, expected) << full;
        send(header, gui::WM_MOUSEMOVE, {90, 5});  // the drag is over
        EXPECT_EQ(gui::header_width(header, 1), 10);
    }
}

TEST_F(ControlInputTest, HeaderWidthsAndDoubleClicksAreReported) {
    const gui::Hwnd header = make(gui::kHeaderClass);
    gui::header_insert(header, 0, "a", 40, 0xAB);
    gui::header_insert(header, 1, "b", 30);
    EXPECT_EQ(gui::header_data(header, 0), 0xABu);
    // Setting a width from code is reported to the parent just like a drag. b then spans 40 to 52,
    // so the double click at 45 falls on it.
    ASSERT_TRUE(gui::header_set_width(header, 1, 12));
    send(header, gui::WM_LBUTTONDBLCLK, {45, 5});
    send(header, gui::WM_LBUTTONDBLCLK, {95, 5});  // past the items
    send(header, gui::WM_LBUTTONDOWN, {20, 5});    // not on a divider
    EXPECT_EQ(gui::capture(), 0u);
    EXPECT_EQ(heard, (std::vector<Heard>{{gui::WM_NOTIFY, 5, gui::HDN_ITEMCHANGED, 1, 12},
                                         {gui::WM_NOTIFY, 5, gui::HDN_ITEMDBLCLICK, 1, 12}}));
}

TEST_F(ControlInputTest, APickedEntryClosesTheListAndTellsTheParent) {
    const gui::Hwnd combo = make(gui::kComboClass, gui::CBS_DROPDOWNLIST);
    for (const char* s : {"red", "green"}) gui::combo_add(combo, s);
    EXPECT_EQ(gui::combo_find_exact(combo, "green"), 1);
    // The whole text must match, so a prefix is not found.
    EXPECT_EQ(gui::combo_find_exact(combo, "gree"), -1);
    gui::combo_set_item_height(combo, 21);
    EXPECT_EQ(gui::combo_item_height(combo), 21);
    // A pick needs an open list and an existing index. The refused ones send nothing, and the bad
    // index leaves the list open, as the next pick shows.
    EXPECT_FALSE(gui::combo_pick(combo, 1));  // not dropped
    gui::combo_show_dropdown(combo, true);
    EXPECT_FALSE(gui::combo_pick(combo, 2));
    ASSERT_TRUE(gui::combo_pick(combo, 1));
    EXPECT_EQ(gui::combo_selection(combo), 1);
    EXPECT_FALSE(gui::combo_dropped(combo));
    // The command carries the notification code in the high word and the control id 5 in the low
    // word, with the combo's handle as the LParam.
    EXPECT_EQ(heard,
              (std::vector<Heard>{{gui::WM_COMMAND, (gui::WParam(gui::CBN_SELENDOK) << 16) | 5, 0,
                                   int(combo), 0}}));
}

TEST_F(ControlInputTest, ControlsKeepTheirFont) {
    gui::LogFont f;
    f.height = -20;
    for (const char* cls : {gui::kHeaderClass, gui::kTreeClass, gui::kComboClass}) {
        const gui::Hwnd w = make(cls);
        // Before a font is set the control answers 0, not a default font.
        EXPECT_EQ(gui::send_message(w, gui::WM_GETFONT), 0) << cls;
        gui::send_message(w, gui::WM_SETFONT, gui::WParam(&f));
        const auto* kept =
            reinterpret_cast<const gui::LogFont*>(gui::send_message(w, gui::WM_GETFONT));
        ASSERT_NE(kept, nullptr) << cls;
        // The contents are compared, not the address, so a control may hand back its own copy.
        EXPECT_EQ(*kept, f);
    }
}

TEST_F(ControlInputTest, AClickOnTheTreeFocusesAndSelects) {
    const gui::Hwnd tree = make(gui::kTreeClass);
    const gui::TreeItem a = gui::tree_insert(tree, 0, "a");
    const gui::TreeItem b = gui::tree_insert(tree, 0, "b");
    EXPECT_TRUE(gui::tree_set_text(tree, b, "bee"));
    EXPECT_TRUE(gui::tree_set_data(tree, b, 7));
    EXPECT_FALSE(gui::tree_set_text(tree, 99, "x"));
    EXPECT_EQ(gui::tree_text(tree, b), "bee");
    // x 150 is far right of the text, which shows that the whole row takes the click. y 20 is in
    // the second row, so b is selected.
    send(tree, gui::WM_LBUTTONDOWN, {150, 20});
    EXPECT_EQ(gui::focus(), tree);
    EXPECT_EQ(gui::tree_selection(tree), b);
    send(tree, gui::WM_LBUTTONDOWN, {150, 80});  // below the items: the selection stays
    EXPECT_EQ(gui::tree_selection(tree), b);

    // Custom draw tells the item's colours, and which item has the focus.
    gui::RecordingDc dc;
    gui::set_screen_context(&dc);
    std::vector<gui::NMCUSTOMDRAW> items;
    gui::set_window_proc(parent, [&](gui::Hwnd, uint32_t m, gui::WParam, gui::LParam lp) {
        if (m != gui::WM_NOTIFY) return gui::LResult(0);
        const auto* cd = reinterpret_cast<const gui::NMCUSTOMDRAW*>(lp);
        // The whole structure is copied, as it is examined only after painting has finished.
        if (cd->stage == gui::CDDS_ITEMPREPAINT) items.push_back(*cd);
        return cd->stage == gui::CDDS_PREPAINT ? gui::CDRF_NOTIFYITEMDRAW : gui::CDRF_DODEFAULT;
    });
    // Moving the focus to the parent changes only the focused flag. b stays selected and keeps the
    // highlight colours in both rounds.
    for (gui::Hwnd focus : {tree, parent}) {
        items.clear();
        gui::set_focus(focus);
        gui::invalidate(tree);
        gui::send_message(tree, gui::WM_PAINT);
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].item, a);
        EXPECT_EQ(items[0].back_colour, gui::system_colour(gui::COLOR_WINDOW));
        EXPECT_EQ(items[0].text_colour, gui::system_colour(gui::COLOR_WINDOWTEXT));
        EXPECT_EQ(items[1].back_colour, gui::system_colour(gui::COLOR_HIGHLIGHT));
        EXPECT_EQ(items[1].text_colour, gui::system_colour(gui::COLOR_HIGHLIGHTTEXT));
        EXPECT_FALSE(items[0].focused);
        EXPECT_EQ(items[1].focused, focus == tree);
        EXPECT_EQ(items[1].data, 7u);
    }
}

TEST_F(ControlInputTest, TheTreeScrollsByLinesPagesAndWheelNotches) {
    // Eight rows with five to a page leave 3 as the furthest top row, the limit that the expected
    // values below run into.
    const gui::Hwnd tree = make(gui::kTreeClass);  // 100 high: five rows to a page
    std::vector<gui::TreeItem> items;
    for (int i = 0; i < 8; ++i) items.push_back(gui::tree_insert(tree, 0, "i"));
    struct Case {
        uint32_t msg;
        gui::WParam wp;
        size_t top;
    };
    // The cases run in order, each from where the last one stopped. The wheel would go from 1 to 4
    // but is held at 3, and a page down from 0 would reach 5 and is held at 3 too. The wheel delta
    // sits in the high word, and the cast to 16 bits keeps the negative one from spilling beyond
    // it.
    const Case cases[] = {
        {gui::WM_VSCROLL, gui::SB_LINEDOWN, 1},
        {gui::WM_MOUSEWHEEL, gui::WParam(uint16_t(-120)) << 16, 3},  // 3 lines, cut to a full page
        {gui::WM_VSCROLL, gui::SB_LINEDOWN, 3},
        {gui::WM_VSCROLL, gui::SB_PAGEUP, 0},
        {gui::WM_MOUSEWHEEL, gui::WParam(120) << 16, 0},
        {gui::WM_VSCROLL, gui::SB_PAGEDOWN, 3},
        {gui::WM_VSCROLL, gui::SB_LINEUP, 2},
    };
    for (const Case& c : cases) {
        gui::send_message(tree, c.msg, c.wp);
        EXPECT_EQ(gui::tree_hit_test(tree, {5, 5}), items[c.top]) << c.msg << " " << c.wp;
        EXPECT_EQ(gui::tree_item_rect(tree, items[c.top], false), (gui::Rect{0, 0, 200, 18}));
        // A row scrolled off above the top has no rectangle at all, rather than one with negative
        // coordinates.
        if (c.top > 0) {
            EXPECT_EQ(gui::tree_item_rect(tree, items[c.top - 1], false), std::nullopt);
        }
    }
}

}  // namespace
