// Window classes and the cells: defaults, fall-backs to the default cell and copying.
#include "drivers/controls/grid_cell.h"
#include "drivers/controls/window_classes.h"
#include "tests/controls/grid_host.h"

namespace ferrant::test {
namespace {

using CellsTest = GridHost;

TEST_F(CellsTest, ClassesRegisterOnceWithTheirStyle) {
    EXPECT_TRUE(RegisterGridClass());
    // Registering again is no error, so callers need not know whether the class is already there.
    EXPECT_TRUE(RegisterGridClass());
    EXPECT_TRUE(RegisterColumnTreeClass());
    for (const char* name : {"MFCGridCtrl", "CColumnTreeView"}) {
        const auto cls = gui::find_class(name);
        // An ASSERT, because the lines below dereference the result and a missing class would
        // crash them.
        ASSERT_TRUE(cls) << name;
        EXPECT_EQ(cls->style, 11u);
        EXPECT_EQ(cls->background, 16);
        EXPECT_EQ(cls->cursor, gui::IDC_ARROW);
    }
}

TEST_F(CellsTest, DefaultCellMeasuresItsFont) {
    CGridDefaultCell measured;  // with the screen context: 12-pixel font, 6 a character
    EXPECT_EQ(measured.GetFormat(), 0x8804u);
    EXPECT_EQ(measured.GetMargin(), 6);
    // The size comes from the font: 14 characters of 6 pixels make 84, and one and a half times
    // the 12-pixel height makes 18.
    EXPECT_EQ(measured.GetWidth(), 14 * 6);
    EXPECT_EQ(measured.GetHeight(), 12 * 3 / 2);
    EXPECT_EQ(measured.GetState() & GRIDSTATE_READONLY, GRIDSTATE_READONLY);
    // Clearing the state does not make a default cell writable; read-only survives it.
    measured.SetState(0);
    EXPECT_TRUE(measured.IsReadOnly());

    // Without a screen context there is nothing to measure with, so a new default cell takes fixed
    // sizes. Setting the font again below must not disturb them.
    gui::set_screen_context(nullptr);
    CGridDefaultCell blind;
    EXPECT_EQ(blind.GetMargin(), 3);
    EXPECT_EQ(blind.GetWidth(), 40);
    EXPECT_EQ(blind.GetHeight(), 16);
    blind.SetFont(nullptr);
    EXPECT_EQ(blind.GetWidth(), 40);
}

TEST_F(CellsTest, UnsetFieldsFallBackToTheDefaultCellOfTheKind) {
    CGridCtrl g(2, 2, 1, 1);
    CGridCell cell;
    EXPECT_EQ(cell.GetFormat(), 0u);  // no grid: base values
    EXPECT_EQ(cell.GetMargin(), 0);
    EXPECT_EQ(cell.GetFont(), nullptr);
    EXPECT_STREQ(cell.GetText(), "");
    cell.AttachGrid(&g);
    // The state decides which default cell is asked: fixed by row but not by column leads to
    // DefaultCellOf(true, false).
    cell.SetState(GRIDSTATE_FIXED | GRIDSTATE_FIXEDROW);
    // Changed after the cell was attached and still seen, so the cell looks the format up when
    // asked and holds no copy. Once it has a format of its own, that one wins.
    g.DefaultCellOf(true, false)->SetFormat(gui::DT_CENTER);
    EXPECT_EQ(cell.GetFormat(), uint32_t(gui::DT_CENTER));
    EXPECT_EQ(cell.GetFont(), g.DefaultCellOf(true, false)->GetFont());
    cell.SetFormat(gui::DT_RIGHT);
    EXPECT_EQ(cell.GetFormat(), uint32_t(gui::DT_RIGHT));
    // Colours are not looked up in the same way: an unset one reads as the marker CLR_DEFAULT.
    EXPECT_EQ(cell.GetTextColour(), CLR_DEFAULT);
}

TEST_F(CellsTest, CopyKeepsTheDefaultFontAndPointerWideData) {
    CGridCtrl g(1, 1, 0, 0);
    CGridCell src;
    src.AttachGrid(&g);
    src.SetText("abc");
    int anchor = 0;
    // The address of a local makes a value that needs the full pointer width; a narrower field
    // would give back another address on a 64-bit build.
    src.SetData(reinterpret_cast<uintptr_t>(&anchor));
    src.SetBackColour(0x123456);
    CGridCell copy;
    copy.CopyFrom(src);
    // The source has no font of its own, and the copy must not gain one, or it would stop
    // following its grid's default. The grid itself is copied along, as the owner check shows.
    EXPECT_TRUE(copy.HasDefaultFont());
    EXPECT_STREQ(copy.GetText(), "abc");
    EXPECT_EQ(reinterpret_cast<int*>(copy.GetData()), &anchor);
    EXPECT_EQ(copy.GetBackColour(), 0x123456u);
    EXPECT_EQ(copy.OwnerGrid(), &g);

    gui::LogFont own;
    own.height = 20;
    src.SetFont(&own);
    copy.CopyFrom(src);
    EXPECT_FALSE(copy.HasDefaultFont());
    EXPECT_EQ(copy.GetFont()->height, 20);
    // A reset also detaches the cell from its grid, so it needs AttachGrid before it can fall back
    // to a default cell again.
    copy.ResetCell();
    EXPECT_TRUE(copy.HasDefaultFont());
    EXPECT_EQ(copy.GetData(), 0u);
    EXPECT_EQ(copy.OwnerGrid(), nullptr);
}

TEST_F(CellsTest, MeasureTextAddsTheMargins) {
    CGridCtrl g(1, 1, 0, 0);
    CGridCellBase* cell = g.FindCellObject(0, 0);
    // A margin of 3 adds 12 to the width and 6 to the height. Empty text is thus 12 by 18, and
    // "ab" at 6 pixels a character is 24 by 18.
    g.DefaultCellOf(false, false)->SetMargin(3);
    EXPECT_EQ(cell->MeasureText("", nullptr), (gui::Size{12, 12 + 6}));
    EXPECT_EQ(cell->MeasureText("ab", nullptr), (gui::Size{12 + 12, 18}));
    cell->SetFormat(gui::DT_WORDBREAK);
    // With word break the longest line sets the width, four characters or 24 pixels, and two lines
    // of 12 set the height: 36 by 30 with the margins.
    EXPECT_EQ(cell->MeasureText("ab\nabcd", nullptr), (gui::Size{24 + 12, 24 + 6}));
    gui::set_screen_context(nullptr);
    // The default cell was measured while there was still a context, hence 84 by 18 and not the
    // fixed 40 by 16.
    EXPECT_EQ(cell->MeasureText("ab", nullptr), (gui::Size{84, 18}));  // default cell size
}

}  // namespace
}  // namespace ferrant::test
