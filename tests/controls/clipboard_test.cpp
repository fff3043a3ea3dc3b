// The grid's content as text: copy and cut of the selection, paste into the cells from
// the focus cell on, the comma-separated grid file, and sorting the data rows.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/gui/controls.h"
#include "platform/win/message_box.h"
#include "tests/controls/grid_host.h"

namespace ferrant::test {
namespace {

class ClipboardTest : public GridHost {
  protected:
    // A grid with one fixed row and column, every cell holding "rc".
    std::unique_ptr<CGridCtrl> filled(int rows = 4, int cols = 4) {
        auto g = grid(rows, cols, 1, 1);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                g->PutCellText(r, c, std::to_string(r) + std::to_string(c));
        // Clears the marks left by the filling, so a modified mark seen later comes from the cut
        // or paste under test.
        g->PutModifiedMark(false);
        return g;
    }
};

// Marks single cells, so a selection can have gaps, which the copy test needs.
void select(CGridCtrl& g, std::initializer_list<CCellID> cells) {
    for (CCellID id : cells) g.PutCellState(id.row, id.col, GRIDSTATE_SELECTED);
}

std::vector<std::string> row_texts(CGridCtrl& g, int col) {
    std::vector<std::string> out;
    for (int r = 0; r < g.GetRowTotal(); ++r) out.push_back(g.ReadCellText(r, col));
    return out;
}

TEST_F(ClipboardTest, CopyKeepsTheTabLayoutAndLeavesHiddenRowsAndColumnsOut) {
    auto g = filled();
    EXPECT_FALSE(g->MarkedBlock().IsValid());
    EXPECT_EQ(g->MarkedCellsToText(), std::nullopt);
    gui::set_clipboard_text("before");
    g->CopyToClipboard();
    EXPECT_EQ(gui::clipboard_text(), "before");  // nothing selected: nothing copied

    // Three scattered cells span the block from (1, 1) to (3, 3). The copy covers that whole
    // block, and a cell in it that is not selected gives an empty field, so the columns still line
    // up when pasted.
    select(*g, {{1, 1}, {2, 3}, {3, 2}});
    EXPECT_EQ(g->MarkedBlock(), (CCellBlock{1, 1, 3, 3}));
    g->CopyToClipboard();
    EXPECT_EQ(gui::clipboard_text(), "11\t\t\n\t\t23\n\t32\t");
    // A size of 0 hides a column or row. Rows 1 and 3 and columns 1 and 3 remain. Cell (3, 2) is
    // selected but lies in the hidden column, so its row is left with two empty fields.
    g->SetColumnPixels(2, 0);
    g->SetRowPixels(2, 0);
    EXPECT_EQ(g->MarkedCellsToText(), "11\t\n\t");
}

TEST_F(ClipboardTest, CutEmptiesTheBlockThroughTheOwnerOnlyWhenEditable) {
    auto g = filled();
    select(*g, {{1, 1}, {1, 2}});
    // A grid that is not editable refuses cut as a whole: the cells stay and the clipboard gets
    // nothing. Copy still works, and paste is refused like cut.
    g->SetEditable(false);
    g->CutToClipboard();
    EXPECT_EQ(gui::clipboard_text(), std::nullopt);
    EXPECT_EQ(g->ReadCellText(1, 1), "11");
    g->CopyToClipboard();
    EXPECT_EQ(gui::clipboard_text(), "11\t12");
    gui::set_clipboard_text("x");
    g->PasteFromClipboard();
    EXPECT_EQ(g->ReadCellText(1, 1), "11");

    g->SetEditable(true);
    // Empties the clipboard first, so the text found afterwards must come from the cut and not
    // from the earlier copy.
    gui::set_clipboard_text("");
    g->CutToClipboard();
    EXPECT_EQ(gui::clipboard_text(), "11\t12");
    EXPECT_EQ(g->ReadCellText(1, 1), "");
    EXPECT_EQ(g->ReadCellText(1, 2), "");
    EXPECT_TRUE(g->ReadModifiedMark(1, 1));
    // The owner hears of the emptied cell (1, 2) exactly once, through the same notice that ends
    // an edit by hand.
    EXPECT_EQ(std::count(notices.begin(), notices.end(), Notice{GRIDN_ENDLABELEDIT, 1, 2}), 1);
}

TEST_F(ClipboardTest, CutEmptiesOnlyTheSelectedCells) {
    auto g = filled();
    g->SetFocusCell({1, 1});
    select(*g, {{1, 1}, {3, 3}});
    gui::set_key_down(gui::VK_CONTROL, true);
    gui::send_message(g->hwnd(), gui::WM_KEYDOWN, 'X');
    gui::set_key_down(gui::VK_CONTROL, false);
    EXPECT_EQ(gui::clipboard_text(), "11\t\t\n\t\t\n\t\t33");
    EXPECT_EQ(row_texts(*g, 1), (std::vector<std::string>{"01", "", "21", "31"}));
    EXPECT_EQ(row_texts(*g, 2), (std::vector<std::string>{"02", "12", "22", "32"}));
    EXPECT_EQ(row_texts(*g, 3), (std::vector<std::string>{"03", "13", "23", ""}));
}

TEST_F(ClipboardTest, WithoutAFocusCellPasteGoesToTheTopLeftCellInView) {
    auto g = filled(30, 4);
    gui::send_message(g->hwnd(), gui::WM_VSCROLL, gui::SB_LINEDOWN);
    gui::send_message(g->hwnd(), gui::WM_VSCROLL, gui::SB_LINEDOWN);
    ASSERT_EQ(g->TopLeftCell().row, 3);
    gui::set_clipboard_text("p");
    g->PasteFromClipboard();
    EXPECT_EQ(g->ReadCellText(3, 1), "p");
    EXPECT_EQ(g->ReadCellText(1, 1), "11");
}

TEST_F(ClipboardTest, PasteSplitsFieldsFromTheFocusCell) {
    struct Case {
        const char* text;
        std::vector<std::string> row1, row2;  // columns 1..3 of rows 1 and 2
    };
    // The separator is chosen anew for what is left of the line: a tab if there is one, else a
    // comma. "a,b\tc" splits at the tab and keeps its comma, while in "a\tb,c" no tab is left
    // after the first field, so the comma splits the rest. Spaces around a field are cut off, an
    // empty field empties its cell, a new line starts again in the first target column, and fields
    // past the last column are dropped.
    const Case cases[] = {
        {"a,b\tc", {"a,b", "c", "13"}, {"21", "22", "23"}},
        {"a\tb,c", {"a", "b", "c"}, {"21", "22", "23"}},
        {" a \t\tc\r\nd", {"a", "", "c"}, {"d", "22", "23"}},
        // The final line end starts no line, so the row below keeps its text.
        {"a\n", {"a", "12", "13"}, {"21", "22", "23"}},
        {"a\tb\tc\td\te", {"a", "b", "c"}, {"21", "22", "23"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto g = filled();
        gui::set_clipboard_text(c.text);
        g->PasteFromClipboard();  // no focus cell: the first non-fixed cell
        EXPECT_EQ((std::vector<std::string>{g->ReadCellText(1, 1), g->ReadCellText(1, 2),
                                            g->ReadCellText(1, 3)}),
                  c.row1);
        EXPECT_EQ((std::vector<std::string>{g->ReadCellText(2, 1), g->ReadCellText(2, 2),
                                            g->ReadCellText(2, 3)}),
                  c.row2);
    }
}

TEST_F(ClipboardTest, PasteSkipsReadOnlyAndHiddenCellsAndHonoursTheVeto) {
    auto g = filled();
    g->SetFocusCell({1, 1});
    select(*g, {{1, 2}});
    g->PutCellState(1, 3, GRIDSTATE_READONLY);
    g->SetRowPixels(2, 0);
    // An answer of -1 to the end-of-edit notice is the owner's veto. The call still returns true,
    // so its result does not tell whether the text was stored.
    answer = [](int code) { return gui::LResult(code == GRIDN_ENDLABELEDIT ? -1 : 0); };
    EXPECT_TRUE(g->TextToCells({3, 1}, std::string("v")));
    EXPECT_EQ(g->ReadCellText(3, 1), "31");  // vetoed
    answer = nullptr;
    // The focus is at (1, 1) and row 2 is hidden, so the second line goes to row 3 and "21" stays.
    // A read-only cell uses up its field: "c" is lost at (1, 3) and is not moved on to another
    // cell.
    gui::set_clipboard_text("a\tb\tc\nd\te");
    g->PasteFromClipboard();
    EXPECT_EQ(row_texts(*g, 1), (std::vector<std::string>{"01", "a", "21", "d"}));
    EXPECT_EQ(g->ReadCellText(1, 2), "b");
    EXPECT_EQ(g->ReadCellText(1, 3), "13");  // read-only
    EXPECT_EQ(g->ReadCellText(3, 2), "e");
    // The paste takes the selection away, here from a cell that was marked before and then
    // written.
    EXPECT_FALSE(g->CellIsMarked(1, 2));
    EXPECT_TRUE(g->ReadModifiedMark(1, 2));
    EXPECT_FALSE(g->ReadModifiedMark(1, 3));

    // These calls are refused with false: no text at all, a read-only starting cell, and a start
    // outside the grid.
    EXPECT_FALSE(g->TextToCells({1, 1}, std::nullopt));
    EXPECT_FALSE(g->TextToCells({1, 3}, std::string("x")));  // the target is read-only
    EXPECT_FALSE(g->TextToCells({9, 9}, std::string("x")));
}

class TextFileTest : public ClipboardTest {
  protected:
    void SetUp() override {
        ClipboardTest::SetUp();
        // The test's name in the path keeps tests of one run out of each other's folder; the seed
        // helps to keep runs apart.
        dir = std::filesystem::temp_directory_path() /
              ("grid_file_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        // Message boxes are recorded instead of shown, so a failure can't wait for a click and the
        // tests can count the reports.
        platform::win::record_message_boxes(true);
    }
    void TearDown() override {
        platform::win::record_message_boxes(false);
        std::filesystem::remove_all(dir);
        ClipboardTest::TearDown();
    }
    std::filesystem::path write(const std::string& name, const std::string& content) {
        // Binary, so line ends reach the disk as given. The stream is a temporary that closes at
        // the end of this statement, so the file is complete when the path is returned.
        std::ofstream(dir / name, std::ios::binary) << content;
        return dir / name;
    }
    std::string read(const std::filesystem::path& p) {
        std::ostringstream s;
        s << std::ifstream(p, std::ios::binary).rdbuf();
        return s.str();
    }
    std::filesystem::path dir;
};

TEST_F(TextFileTest, WriteThenReadGivesTheSameCellsWithCentredHeadings) {
    auto g = filled(3, 3);
    g->PutCellText(0, 2, "");  // an empty last heading keeps its column
    g->PutCellText(2, 2, "");
    ASSERT_TRUE(g->WriteTextFile(dir / "grid.csv"));
    EXPECT_EQ(read(dir / "grid.csv"), "00,01,\r\n10,11,12\r\n20,21,\r\n");

    auto back = grid(0, 0, 0, 0);
    ASSERT_TRUE(back->ReadTextFile(dir / "grid.csv"));
    ASSERT_EQ(back->GetRowTotal(), 3);
    ASSERT_EQ(back->GetColumnTotal(), 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(back->ReadCellText(r, c), g->ReadCellText(r, c));
    EXPECT_EQ(back->ReadCellFormat(0, 1), 0x25u);
    EXPECT_TRUE(platform::win::recorded_message_boxes().empty());
}

TEST_F(TextFileTest, ReadsWholeLinesEmptyLinesAndALastLineWithoutLineFeed) {
    const std::string long_text(3000, 'x');
    auto g = grid(0, 0, 0, 0);
    // The first line fixes the number of columns at two, so the third field of the next line is
    // dropped. The empty line still makes a row, and the last line counts without a line feed. The
    // 3000 characters check that a long line is not cut or split.
    ASSERT_TRUE(g->ReadTextFile(write("in.csv", "h0,h1\n" + long_text + ",b,dropped\n\nlast,z")));
    EXPECT_EQ(row_texts(*g, 0), (std::vector<std::string>{"h0", long_text, "", "last"}));
    EXPECT_EQ(row_texts(*g, 1), (std::vector<std::string>{"h1", "b", "", "z"}));

    // A file without content is read with success and replaces the old cells, leaving a grid of no
    // rows and no columns.
    ASSERT_TRUE(g->ReadTextFile(write("empty.csv", "")));
    EXPECT_EQ(g->GetRowTotal(), 0);
    EXPECT_EQ(g->GetColumnTotal(), 0);
}

TEST_F(TextFileTest, WritingEndsARunningEditAndWritesItsText) {
    auto g = filled(2, 2);
    g->SetFocusCell({1, 1});
    gui::set_focus(g->hwnd());
    gui::send_message(g->hwnd(), gui::WM_CHAR, 'n');
    ASSERT_TRUE(g->CellIsInEdit(1, 1));
    const gui::Hwnd editor = gui::focus();
    ASSERT_TRUE(g->WriteTextFile(dir / "grid.csv"));
    EXPECT_EQ(read(dir / "grid.csv"), "00,01\r\n10,n\r\n");
    EXPECT_FALSE(g->CellIsInEdit(1, 1));
    gui::pump_messages();
    EXPECT_FALSE(gui::is_window(editor));
}

TEST_F(TextFileTest, FailuresAreReportedAndVirtualModeRefuses) {
    auto g = filled();
    EXPECT_FALSE(g->ReadTextFile(dir / "missing.csv"));
    EXPECT_FALSE(g->WriteTextFile(dir / "no_dir" / "out.csv"));
    // One message for the failed read and one for the failed write.
    EXPECT_EQ(platform::win::recorded_message_boxes().size(), 2u);
    EXPECT_EQ(g->GetRowTotal(), 4);  // a failed open keeps the grid
    // Cells in callback mode are not filled from a file, so the read is refused even though this
    // file exists and opens.
    g->SetCallbackMode(true);
    EXPECT_FALSE(g->ReadTextFile(write("in.csv", "a\n")));
}

TEST_F(ClipboardTest, SortingReversesUnequalRowsAndKeepsTheFixedRows) {
    auto g = grid(6, 2, 1, 0);
    const char* keys[] = {"head", "b", "a", "c", "a", "B"};
    // Column 1 and the row height both carry the old row number, so a row can be recognised after
    // the sort whatever its key.
    for (int r = 0; r < 6; ++r) {
        g->PutCellText(r, 0, keys[r]);
        g->PutCellText(r, 1, std::to_string(r));
        g->SetRowPixels(r, 10 + r);
    }
    select(*g, {{2, 1}});
    g->SetFocusCell({2, 1});
    ASSERT_TRUE(g->SortRowsByText(0, true));
    // The order is by byte, so the capital "B" comes before "a". The heading is a fixed row and
    // stays on top though its text would sort elsewhere.
    EXPECT_EQ(row_texts(*g, 0), (std::vector<std::string>{"head", "B", "a", "a", "b", "c"}));
    // Old row 5 is now row 1 and has brought its second cell and its height of 15 along. Selection
    // and focus are dropped, since their positions would now point at other rows.
    EXPECT_EQ(g->ReadCellText(1, 1), "5");  // whole rows move
    EXPECT_EQ(g->GetRowPixels(1), 15);
    EXPECT_EQ(g->GetSortColumn(), 0);
    EXPECT_FALSE(g->MarkedBlock().IsValid());
    EXPECT_FALSE(g->IsValid(g->GetFocusCell()));
    ASSERT_TRUE(g->SortRowsByText(0, false));
    EXPECT_EQ(row_texts(*g, 0), (std::vector<std::string>{"head", "c", "b", "a", "a", "B"}));
    EXPECT_FALSE(g->GetSortAscending());

    // A comparer of the owner's, and keys that are all equal, which must still end.
    g->SetRowComparer([](const CGridCellBase* a, const CGridCellBase* b, uintptr_t) {
        return std::strcmp(b->GetText(), a->GetText());
    });
    ASSERT_TRUE(g->SortRows(1, true));
    EXPECT_EQ(row_texts(*g, 1)[1], "5");
    auto same = grid(200, 1, 0, 0);
    EXPECT_TRUE(same->SortRowsByText(0, true));
    EXPECT_FALSE(same->SortRowsByText(3, true));
}

TEST_F(ClipboardTest, AHeaderClickSortsThroughTheGridsComparer) {
    auto g = grid(4, 2, 1, 0, {0, 0, 200, 100}, 10, 20);
    const char* keys[] = {"head", "b", "a", "c"};
    for (int r = 0; r < 4; ++r) g->PutCellText(r, 0, keys[r]);
    g->SetHeaderSort(true);
    g->SetRowComparer([](const CGridCellBase* a, const CGridCellBase* b, uintptr_t) {
        return std::strcmp(b->GetText(), a->GetText());  // reversed
    });
    gui::send_message(g->hwnd(), gui::WM_LBUTTONDOWN, 0, gui::point_param({5, 5}));
    gui::send_message(g->hwnd(), gui::WM_LBUTTONUP, 0, gui::point_param({5, 5}));
    EXPECT_EQ(row_texts(*g, 0), (std::vector<std::string>{"head", "c", "b", "a"}));
}

TEST_F(ClipboardTest, TheNumericCompareReadsLeadingIntegers) {
    struct Case {
        const char *a, *b;
        int result;
    };
    const Case cases[] = {
        {"10", "9", 1}, {"-3", "2", -1}, {"7", "7x", 0}, {"x", "0", 0}, {" 12", "+12", 0},
    };
    CGridCell a, b;
    for (const Case& c : cases) {
        a.SetText(c.a);
        b.SetText(c.b);
        EXPECT_EQ(CGridCtrl::CompareCellNumbers(&a, &b, 0), c.result) << c.a << " " << c.b;
    }
    EXPECT_EQ(CGridCtrl::CompareCellNumbers(&a, nullptr, 0), 0);
}

TEST_F(ClipboardTest, TheTextSortKeepsByteOrderPastTheFirstEightBytes) {
    // Several keys share the eight bytes "abcdefgh" and differ only in length or from the ninth
    // byte on, so comparing just the first eight can't order them. The empty key comes first, and
    // the bytes above 0x7F come last because strcmp compares bytes as unsigned.
    std::vector<std::string> keys = {"abcdefghZ", "abcdefghA", "abcdefgh", "abcdefg",   "abc",
                                     "",          "\xC3\xA9",  "b",        "abcdefghAA"};
    auto g = grid(int(keys.size()), 1, 0, 0);
    for (size_t r = 0; r < keys.size(); ++r) g->PutCellText(int(r), 0, keys[r]);
    ASSERT_TRUE(g->SortRowsByText(0, true));
    // The expected order is made with strcmp itself. The keys all differ, so there is just one
    // right order and ties can't blur the result.
    std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        return std::strcmp(a.c_str(), b.c_str()) < 0;
    });
    EXPECT_EQ(row_texts(*g, 0), keys);
}

}  // namespace
}  // namespace ferrant::test
