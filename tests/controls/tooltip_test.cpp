// The tooltip: its text, its size from the text and its drawing.
#include "drivers/controls/tooltip.h"

#include "tests/controls/grid_host.h"

namespace ferrant::test {
namespace {

using TooltipTest = GridHost;

TEST_F(TooltipTest, EmptyOrBlankTextShowsNothing) {
    CToolTip2 tip;
    ASSERT_TRUE(tip.Create(owner));
    EXPECT_EQ(gui::window_style(tip.hwnd()), 0x54000000u);
    // Text made only of white space counts as no text: Show reports false and draws nothing. The
    // log is cleared after the text is set, so it holds only what Show does.
    for (const char* text : {"", "   ", " \t\r\n"}) {
        tip.SetTipText(text);
        dc.clear();
        EXPECT_FALSE(tip.Show({5, 5})) << '"' << text << '"';
        EXPECT_TRUE(dc.calls().empty());
    }
    tip.SetTipText("Ctrl+clic  ");
    EXPECT_EQ(tip.text(), "Ctrl+clic");
}

TEST_F(TooltipTest, SizedFromTheTextInItsOwnFont) {
    CToolTip2 tip;
    tip.Create(owner);
    tip.SetTipText("Ctrl+clic");
    ASSERT_TRUE(tip.Show({30, 40}));
    const int w = 9 * 7, h = 15;  // 15-pixel font: 7 pixels a character
    // The window is 70 by 17: the 63 by 15 text plus 7 and 2. Drawn at (3, 1), the text has 3
    // pixels to its left, 4 to its right and one above and below.
    EXPECT_EQ(gui::window_rect(tip.hwnd()), (gui::Rect{30, 40, 30 + w + 7, 40 + h + 2}));
    EXPECT_TRUE(gui::is_visible(tip.hwnd()));
    // The order matters: the last three calls put back the brush, pen and font that were selected
    // before the tip drew.
    const std::vector<std::string> expected = {
        "select_font 15 MS Sans Serif",
        "set_bk_mode transparent",
        "select_brush e1ffff",
        "select_pen 0 0 000000",
        "rectangle 0 0 70 17",
        "set_text_colour 000000",
        "set_text_align 0",
        "text_out 3 1 Ctrl+clic",
        "select_brush ffffff",
        "select_pen 0 0 000000",
        "select_font -16 DejaVu Sans",
    };
    std::vector<std::string> calls = dc.calls();
    ASSERT_GE(calls.size(), 2u);  // the lease's own save and restore frame the drawing
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end() - 1), expected);
}

TEST_F(TooltipTest, HiddenStaysHiddenWhenTheOwnerRepaints) {
    CToolTip2 tip;
    tip.Create(owner);
    tip.SetTipText("Ctrl+clic");
    tip.Show({0, 0});
    // Repainting the owner or the tip after this must not bring the window back.
    tip.Hide();
    EXPECT_FALSE(tip.visible());
    gui::invalidate(owner);
    gui::invalidate(tip.hwnd());
    gui::pump_messages();
    EXPECT_FALSE(gui::is_visible(tip.hwnd()));
    gui::show_window(tip.hwnd(), true);  // a stray show: the paint must not draw
    // Showing the tip above may log calls of its own, so the count starts here.
    dc.clear();
    gui::invalidate(tip.hwnd());
    gui::pump_messages();
    EXPECT_EQ(logged_starting("text_out"), 0u);
}

}  // namespace
}  // namespace ferrant::test
