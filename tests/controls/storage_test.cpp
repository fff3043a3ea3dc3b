// Storage and content: counts and their fixed-cell rules, inserting and removing rows and
// columns, modified marks, virtual mode and the cell search.
#include <filesystem>
#include <fstream>
#include <new>

#include "platform/win/message_box.h"
#include "platform/win/string_table.h"
#include "tests/controls/grid_host.h"

namespace ferrant::test {
namespace {

using StorageTest = GridHost;

// The state bits of every cell, row by row, fixed bits only.
std::vector<std::vector<uint32_t>> fixed_bits(const CGridCtrl& g) {
    // One inner vector a row, so an expectation reads like the grid itself. In the results below,
    // header-row cells carry 0x30, header-column cells 0x50, and cells that are both carry 0x70.
    std::vector<std::vector<uint32_t>> out(size_t(g.GetRowTotal()));
    for (int r = 0; r < g.GetRowTotal(); ++r)
        for (int c = 0; c < g.GetColumnTotal(); ++c)
            out[size_t(r)].push_back(g.ReadCellState(r, c) & 0x70);
    return out;
}

TEST_F(StorageTest, HeaderCountsMarkAndReleaseCells) {
    CGridCtrl g(3, 3, 2, 1);
    EXPECT_EQ(fixed_bits(g), (std::vector<std::vector<uint32_t>>{
                                 {0x70, 0x30, 0x30}, {0x70, 0x30, 0x30}, {0x50, 0, 0}}));
    // Both cells start inside the second header row, but (1, 0) is in the header column too.
    // Cutting the header to one row releases (1, 1), which loses its colour, while (1, 0) stays
    // fixed and keeps its own.
    g.PutCellBackColour(1, 1, 0x1234);
    g.PutCellBackColour(1, 0, 0x1234);
    ASSERT_TRUE(g.SetHeaderRowTotal(1));
    EXPECT_EQ(fixed_bits(g),
              (std::vector<std::vector<uint32_t>>{{0x70, 0x30, 0x30}, {0x50, 0, 0}, {0x50, 0, 0}}));
    EXPECT_EQ(g.ReadCellBackColour(1, 1), CLR_DEFAULT);
    EXPECT_EQ(g.ReadCellBackColour(1, 0), 0x1234u);  // still a fixed-column cell
    // With no header columns left, (0, 0) drops from 0x70 to 0x30: it loses only what the column
    // gave it and stays fixed through row 0.
    ASSERT_TRUE(g.SetHeaderColumnTotal(0));
    EXPECT_EQ(fixed_bits(g),
              (std::vector<std::vector<uint32_t>>{{0x30, 0x30, 0x30}, {0, 0, 0}, {0, 0, 0}}));
    // Growing the header past the rows grows the grid.
    ASSERT_TRUE(g.SetHeaderRowTotal(5));
    // The grid had three rows, so a header of five adds two. The new last row is marked as a
    // header row like the others.
    EXPECT_EQ(g.GetRowTotal(), 5);
    EXPECT_EQ(g.ReadCellState(4, 2) & 0x70, 0x30u);
    // Negative counts are refused and change nothing.
    EXPECT_FALSE(g.SetRowTotal(-1));
    EXPECT_FALSE(g.SetHeaderColumnTotal(-2));
    EXPECT_EQ(g.GetRowTotal(), 5);
}

TEST_F(StorageTest, AddAndRemoveFollowTheFixedRules) {
    auto g = grid(3, 3, 1, 1);
    g->SetFocusCell({2, 2});
    // The cases run in order on one grid, so rows and cols are running totals and a case cannot be
    // moved or dropped without adjusting those after it. The result is the index of the new row or
    // column, -1 for a refusal, or a removal's bool as 0 or 1.
    struct Case {
        const char* what;
        std::function<int()> call;
        int result;
        int rows, cols;
    };
    const std::vector<Case> cases = {
        {"column inside the fixed ones", [&] { return g->AddColumnAt("h", 0, 0); }, -1, 3, 3},
        {"column past the count", [&] { return g->AddColumnAt("h", 0, 4); }, -1, 3, 3},
        {"column at the count appends", [&] { return g->AddColumnAt("h", 0, 3); }, 3, 3, 4},
        {"column -1 appends", [&] { return g->AddColumnAt("h", 0); }, 4, 3, 5},
        {"column in the middle", [&] { return g->AddColumnAt("mid", gui::DT_RIGHT, 1); }, 1, 3, 6},
        {"row inside the fixed ones", [&] { return g->AddRowAt("r", 0); }, -1, 3, 6},
        {"row at the count", [&] { return g->AddRowAt("r", 3); }, -1, 3, 6},
        {"row -1 appends", [&] { return g->AddRowAt("r"); }, 3, 4, 6},
        {"row in the middle", [&] { return g->AddRowAt("", 1); }, 1, 5, 6},
        {"remove a bad column", [&] { return int(g->RemoveColumnAt(6)); }, 0, 5, 6},
        {"remove the fixed column", [&] { return int(g->RemoveColumnAt(0)); }, 1, 5, 5},
        {"remove a row", [&] { return int(g->RemoveRowAt(4)); }, 1, 4, 5},
    };
    // Columns and rows differ at the end: a column index equal to the count appends, while a row
    // index equal to the count is refused and only -1 appends a row.
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.result) << c.what;
        EXPECT_EQ(g->GetRowTotal(), c.rows) << c.what;
        EXPECT_EQ(g->GetColumnTotal(), c.cols) << c.what;
    }
    // Removing column 0 also lowered the header count from 1 to 0. That moved "mid" from column 1
    // to column 0, where the next checks look for its text, format and width.
    EXPECT_EQ(g->GetHeaderColumnTotal(), 0);
    // The focus cell followed the insertions and removals: (2,2) -> (3,3) -> (3,2).
    EXPECT_EQ(g->GetFocusCell(), (CCellID{3, 2}));
    EXPECT_EQ(g->ReadCellText(0, 0), "mid");
    // Row 2 is an ordinary row that existed when the column went in, so the format given to
    // AddColumnAt reaches the cells below the heading too.
    EXPECT_EQ(g->ReadCellFormat(2, 0), uint32_t(gui::DT_RIGHT));
    EXPECT_EQ(g->GetColumnPixels(0), 3 * 6 + 4 * 6);  // the heading's measured width
}

TEST_F(StorageTest, RemovingRowsKeepsTheHeaderAndClearsEverything) {
    auto g = grid(6, 2, 2, 1);
    g->SetFocusCell({4, 1});
    // Six rows less two header rows leaves four to remove, hence the four notices. The focus was
    // in row 4, so it ends up unset instead of pointing at a row that is gone.
    ASSERT_TRUE(g->RemoveDataRows());
    EXPECT_EQ(g->GetRowTotal(), 2);
    EXPECT_EQ(g->GetFocusCell(), (CCellID{}));
    EXPECT_EQ(notices.size(), 4u);  // one modified notice a row
    EXPECT_FALSE(gui::scroll_bar_shown(g->hwnd(), gui::SB_VERT));
    ASSERT_TRUE(g->RemoveAllCells());
    EXPECT_EQ(g->GetRowTotal() + g->GetColumnTotal() + g->GetHeaderRowTotal(), 0);
    // Reads on a grid without cells must fall back to plain defaults, such as a null object and
    // image -1, and not index into empty storage.
    EXPECT_EQ(g->FindCellObject(0, 0), nullptr);
    EXPECT_EQ(g->ReadCellText(0, 0), "");
    EXPECT_EQ(g->ReadCellImage(0, 0), -1);
}

TEST_F(StorageTest, AddingToAnEmptyGridMakesTheOtherDimension) {
    CGridCtrl g;
    // A heading needs a cell to live in, so the first column also creates row 0. The second grid
    // checks the same with the roles of row and column swapped.
    EXPECT_EQ(g.AddColumnAt("a", 0), 0);
    EXPECT_EQ(g.GetRowTotal(), 1);
    EXPECT_EQ(g.ReadCellText(0, 0), "a");
    CGridCtrl h;
    EXPECT_EQ(h.AddRowAt("r"), 0);
    EXPECT_EQ(h.GetColumnTotal(), 1);
    EXPECT_EQ(h.ReadCellText(0, 0), "r");
}

// A cell class whose factory fails after a budget, to stand for running out of memory.
int budget = 0;
// Each call spends one unit: a budget of 2 gives two cells and the third call throws. The count
// goes on falling below zero after that, so each step of the test sets it afresh.
std::unique_ptr<CGridCellBase> scarce_cell() {
    if (budget-- <= 0) throw std::bad_alloc();
    return std::make_unique<CGridCell>();
}
const RuntimeClass kScarceCell{"CScarceCell", &kGridCellClass, &scarce_cell};

TEST_F(StorageTest, MemoryFailureRollsBackToEqualRows) {
    // Recording keeps the failure messages in a list that can be counted at the end. It is
    // switched off again below because the setting is not tied to this grid.
    platform::win::record_message_boxes(true);
    // The eight cells here are made before the scarce class is installed, so they cost nothing
    // from the budget.
    CGridCtrl g(4, 2, 1, 0);
    ASSERT_TRUE(g.SetDefaultCellClass(kScarceCell));
    // A new column needs four cells, one a row. The third fails, so the two rows already
    // lengthened must be cut back to two columns.
    budget = 2;
    EXPECT_EQ(g.AddColumnAt("x", 0), -1);
    EXPECT_EQ(g.GetColumnTotal(), 2);
    // Going from two to four columns needs eight cells. Five complete the first new column and
    // start the second, which is then dropped; filling row by row would have completed no column
    // at all.
    budget = 5;
    EXPECT_FALSE(g.SetColumnTotal(4));
    EXPECT_EQ(g.GetColumnTotal(), 3);  // one whole column was reached
    // A row now needs three cells and the second fails, so the partly built row must not be
    // counted.
    budget = 1;
    EXPECT_EQ(g.AddRowAt("r"), -1);
    EXPECT_EQ(g.GetRowTotal(), 4);
    // The counts alone could hide ragged rows. Every position within 4 x 3 must hold a cell, and
    // the column that was rolled back must not be reachable.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NE(g.FindCellObject(r, c), nullptr) << r << "," << c;
    EXPECT_EQ(g.FindCellObject(0, 3), nullptr);
    EXPECT_EQ(platform::win::recorded_message_boxes().size(), 3u);  // each failure reported
    platform::win::record_message_boxes(false);
    // A class with neither a base nor a factory is refused as a cell class.
    static const RuntimeClass not_a_cell{"CObject", nullptr, nullptr};
    EXPECT_FALSE(g.SetDefaultCellClass(not_a_cell));
}

TEST_F(StorageTest, ModifiedMarksAndTheirNotice) {
    auto g = grid(3, 3, 1, 1);
    g->SetSortColumn(2);
    ASSERT_TRUE(g->PutCellImage(2, 2, 1));
    EXPECT_EQ(notices, (std::vector<Notice>{{GRIDN_MODIFIED, 2, 2}}));
    EXPECT_EQ(g->GetSortColumn(), -1);  // a change in the sort column ends the sort
    EXPECT_TRUE(g->ReadModifiedMark(2, 2));
    EXPECT_TRUE(g->ReadModifiedMark());
    g->PutModifiedMark(true, 1, 1);
    EXPECT_TRUE(g->ReadModifiedMark(1, 1));
    // Clearing one cell's mark leaves the mark of (2, 2) alone, unlike the row 0 call further
    // down.
    g->PutModifiedMark(false, 1, 1);
    EXPECT_FALSE(g->ReadModifiedMark(1, 1));
    EXPECT_TRUE(g->ReadModifiedMark(2, 2));
    // Row 0: only the whole-grid flag; clearing it clears every cell.
    g->PutModifiedMark(false, 0, 2);
    EXPECT_FALSE(g->ReadModifiedMark());
    EXPECT_FALSE(g->ReadModifiedMark(2, 2));
    notices.clear();
    GRIDITEM item;
    item.row = 1;
    item.col = 2;
    // Two fields are written through one record, yet a single notice is expected. The address in
    // data is just a recognisable number for the round trip.
    item.mask = GRIDIF_TEXT | GRIDIF_PARAM;
    item.text = "w";
    item.data = uintptr_t(&item);
    ASSERT_TRUE(g->WriteCellRecord(&item));
    EXPECT_EQ(notices, (std::vector<Notice>{{GRIDN_MODIFIED, 1, 2}}));
    GRIDITEM back;
    back.row = 1;
    back.col = 2;
    back.mask = GRIDIF_TEXT | GRIDIF_PARAM | GRIDIF_STATE;
    ASSERT_TRUE(g->ReadCellRecord(&back));
    EXPECT_EQ(back.text, "w");
    EXPECT_EQ(back.data, uintptr_t(&item));
    // An exact match: the write marked the cell as modified and set no other state bit.
    EXPECT_EQ(back.state, GRIDSTATE_MODIFIED);
}

TEST_F(StorageTest, SelectionKeysDoNotCollideAcrossManyRows) {
    CGridCtrl g(70000, 2, 0, 0);
    // Rows 1000 and 66536 share their low 16 bits.
    g.PutCellState(1000, 1, GRIDSTATE_SELECTED);
    g.PutCellState(66536, 1, GRIDSTATE_SELECTED);
    EXPECT_TRUE(g.CellIsMarked(1000, 1));
    EXPECT_TRUE(g.CellIsMarked(66536, 1));
    // If the two rows shared a key, this would unmark row 66536 as well, since 66536 - 65536 =
    // 1000.
    g.PutCellState(1000, 1, 0);
    EXPECT_TRUE(g.CellIsMarked(66536, 1));
    EXPECT_FALSE(g.CellIsMarked(1000, 1));
}

TEST_F(StorageTest, VirtualModeAsksTheOwnerForEveryCell) {
    auto g = grid(0, 0, 0, 0);
    // Entering this mode by itself turns editing off and row selection on. The grid is still empty
    // here and gets its size afterwards.
    g->SetCallbackMode(true);
    EXPECT_FALSE(g->IsEditable());
    EXPECT_TRUE(g->GetRowSelectMode());
    g->SetRowTotal(5);
    g->SetColumnTotal(3);
    g->SetHeaderRowTotal(1);
    g->SetFocusCell({2, 1});
    std::vector<std::pair<int, int>> asked;
    // The state is filled in before the owner is asked, so the owner can draw on focus and header
    // bits when it supplies the text.
    display = [&](GRIDITEM& item) {
        asked.push_back({item.row, item.col});
        item.text = "v" + std::to_string(item.row) + std::to_string(item.col);
        if (item.row == 2 && item.col == 1) {
            EXPECT_EQ(item.state, GRIDSTATE_FOCUSED);
        }
        if (item.row == 0) {
            EXPECT_EQ(item.state, 0x30u);
        }
    };
    EXPECT_EQ(g->ReadCellText(3, 2), "v32");
    // Both lookups return the same object, so a pointer from one must not be relied on after
    // another cell has been asked for.
    const CGridCellBase* first = g->FindCellObject(0, 0);
    EXPECT_EQ(first, g->FindCellObject(2, 1));
    EXPECT_FALSE(g->PutCellText(1, 1, "x"));
    EXPECT_EQ(g->FindCellObject(5, 0), nullptr);
    // Only the three successful reads reached the owner. The refused write and the lookup in row
    // 5, past the end, did not.
    EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{3, 2}, {0, 0}, {2, 1}}));
}

TEST_F(StorageTest, FindNextCellInEveryDirection) {
    CGridCtrl g(5, 5, 1, 1);
    // The new bit is added to the existing state so that (0, 3) keeps its fixed bits. It is
    // modified as well, but as a header cell it must not turn up in a search for modified cells.
    for (CCellID c : {CCellID{1, 3}, CCellID{3, 3}, CCellID{3, 1}, CCellID{4, 4}, CCellID{0, 3}})
        g.PutCellState(c.row, c.col, g.ReadCellState(c.row, c.col) | GRIDSTATE_MODIFIED);
    struct Case {
        CCellID start;
        uint32_t flags;
        CCellID found;
    };
    const uint32_t m = GRIDNI_MODIFIED;
    // The start cell is never its own result. GRIDNI_ALL goes on row by row without wrapping: from
    // (1, 3) it meets (3, 1) before (3, 3), and from (4, 4) nothing is left. Below and right
    // together require both, so (3, 3) is passed over from (1, 3), being in the same column. A
    // leftward search from (2, 2) stops short of the fixed column, while GRIDNI_ALL does reach (2,
    // 0).
    const Case cases[] = {
        {{4, 3}, m | GRIDNI_ABOVE, {3, 3}},
        {{3, 3}, m | GRIDNI_ABOVE, {1, 3}},
        {{1, 3}, m | GRIDNI_ABOVE, {-1, -1}},  // row 0 is fixed
        {{1, 3}, m | GRIDNI_BELOW, {3, 3}},
        {{3, 4}, m | GRIDNI_TOLEFT, {3, 3}},
        {{3, 2}, m | GRIDNI_TOLEFT, {3, 1}},
        {{3, 1}, m | GRIDNI_TORIGHT, {3, 3}},
        {{1, 3}, m | GRIDNI_ALL, {3, 1}},
        {{1, 3}, m | GRIDNI_BELOW | GRIDNI_TORIGHT, {4, 4}},
        {{3, 3}, m | GRIDNI_BELOW | GRIDNI_TORIGHT, {4, 4}},
        {{4, 4}, m | GRIDNI_ALL, {-1, -1}},
        {{2, 0}, GRIDNI_FIXED | GRIDNI_TORIGHT, {-1, -1}},
        {{0, 0}, GRIDNI_FIXED | GRIDNI_TORIGHT, {0, 1}},
        {{2, 2}, GRIDNI_FIXED | GRIDNI_TOLEFT, {-1, -1}},
        {{1, 1}, GRIDNI_FIXED | GRIDNI_ALL, {2, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(g.FindNextCell(c.start, c.flags), c.found)
            << c.start.row << "," << c.start.col << " flags " << std::hex << c.flags;
}

TEST_F(StorageTest, LoadedFormatsMustFitTheArguments) {
    const auto path = std::filesystem::temp_directory_path() / "ferrant_grid_strings.txt";
    {
        // The inner scope closes the stream, so the whole table is on disk before it is loaded.
        std::ofstream table(path);
        table << "1\t%d mesures\n"
                 "2\t%s mesures\n"  // reads a text where an int is passed
                 "3\t%d/%d\n";      // reads one more argument than passed
    }
    ASSERT_TRUE(platform::win::load_string_table(path));
    CGridCtrl g(1, 1, 0, 0);
    struct Case {
        unsigned id;
        const char* text;
    };
    // Only the first entry takes exactly one int. The second and third do not match the argument
    // and 9 is not in the table, so each of those falls back to the format in the call.
    for (const Case c : {Case{1, "7 mesures"}, Case{2, "7 measures"}, Case{3, "7 measures"},
                         Case{9, "7 measures"}}) {
        ASSERT_TRUE(g.PutCellTextFormattedId(0, 0, c.id, "%d measures", 7));
        EXPECT_EQ(g.ReadCellText(0, 0), c.text) << c.id;
    }
    platform::win::unload_string_table();
    std::filesystem::remove(path);
    ASSERT_TRUE(g.PutCellTextFormatted(0, 0, "%s-%02d", "a", 5));
    EXPECT_EQ(g.ReadCellText(0, 0), "a-05");
    EXPECT_TRUE(g.ReadModifiedMark());
    // Row 1 is outside this one-cell grid, so the write is refused.
    EXPECT_FALSE(g.PutCellTextFormatted(1, 0, "%d", 1));
}

}  // namespace
}  // namespace ferrant::test
