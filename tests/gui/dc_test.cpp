// The device contexts: fixed metrics, text layout, the save stack and the recording.
#include <gtest/gtest.h>

#include "platform/gui/recording_dc.h"

namespace gui = ferrant::platform::gui;

namespace {

// Checks that a recording context's results follow from fixed arithmetic. A character is half the
// font height wide, rounded down: height 15 gives 7, so nine characters measure 63, and height -12
// counts as 12.
TEST(RecordingDc, MetricsAreFixedPerFont) {
    gui::RecordingDc dc;
    EXPECT_EQ(dc.text_extent("abcd"), (gui::Size{32, 16}));
    gui::LogFont f;
    f.height = 15;
    dc.select_font(f);
    EXPECT_EQ(dc.text_extent("Ctrl+clic"), (gui::Size{63, 15}));
    f.height = -12;
    dc.select_font(f);
    EXPECT_EQ(dc.text_extent(" "), (gui::Size{6, 12}));
}

TEST(RecordingDc, DrawTextLaysOutAndRecords) {
    gui::RecordingDc dc;
    gui::Rect r{0, 0, 100, 40};
    dc.draw_text("ab", r, gui::DT_RIGHT | gui::DT_VCENTER);
    // "one two" needs 56 and 33 is allowed, so it wraps; three lines of 16 give 48, and the width
    // grows to the 40 of "three".
    gui::Rect calc{0, 0, 33, 0};
    EXPECT_EQ(dc.draw_text("one two\nthree", calc, gui::DT_WORDBREAK | gui::DT_CALCRECT), 48);
    EXPECT_EQ(calc, (gui::Rect{0, 0, 40, 48}));
    EXPECT_EQ(dc.calls(), std::vector<std::string>{"draw_text 84 12 100 28 000006 ab"});
}

TEST(RecordingDc, SaveAndRestoreState) {
    gui::RecordingDc dc;
    const int id = dc.save_dc();
    dc.set_text_colour(0xFF);
    dc.select_pen({gui::PS_SOLID, 0, 0xAB});
    dc.restore_dc(id);
    EXPECT_EQ(dc.text_colour(), 0u);
    EXPECT_EQ(dc.pen().colour, 0u);
    dc.restore_dc(id);  // already restored: ignored
    // Five state calls were made, the ignored restore among them.
    EXPECT_EQ(dc.calls().size(), 5u);
}

TEST(RecordingDc, CountingModeKeepsNoLog) {
    gui::RecordingDc dc(gui::RecordingDc::Mode::count);
    dc.fill_rect({0, 0, 1, 1}, 0);
    gui::Rect r{0, 0, 10, 10};
    dc.draw_text("x", r, 0);
    EXPECT_EQ(dc.count(), 2u);
    EXPECT_TRUE(dc.calls().empty());
}

}  // namespace
