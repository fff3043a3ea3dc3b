// The device contexts: fixed metrics, text layout, the save stack and the recording.
#include <gtest/gtest.h>

#include <vector>

#include "platform/gui/cairo_dc.h"
#include "platform/gui/image_list.h"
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

TEST(RecordingDc, MemoryContextsWriteIntoTheSameLog) {
    gui::RecordingDc dc;
    EXPECT_FALSE(dc.create_compatible({0, 5}));
    auto memory = dc.create_compatible({20, 10});
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->clip_box(), (gui::Rect{0, 0, 20, 10}));
    memory->fill_rect({0, 0, 2, 2}, 0x0000FF);
    dc.bit_blt({5, 5, 25, 15}, *memory, {0, 0});
    const gui::ImageList images({3, 2});
    EXPECT_FALSE(images.draw(dc, 0, {1, 1}));
    EXPECT_EQ(dc.calls(),
              (std::vector<std::string>{"fill_rect 0 0 2 2 0000ff", "bit_blt 5 5 25 15 0 0"}));
}

TEST(ImageList, HoldsPicturesOfItsOwnSizeOnly) {
    gui::ImageList images({2, 2});
    const std::vector<gui::Colour> four(4, 0x00FF00), three(3, 0x00FF00);
    EXPECT_EQ(images.add(three), -1);
    EXPECT_EQ(images.add(four), 0);
    EXPECT_EQ(images.count(), 1);
    EXPECT_EQ(images.image_size(0), (gui::Size{2, 2}));
    EXPECT_FALSE(images.image_size(1));
    EXPECT_FALSE(images.image_size(-1));
    gui::RecordingDc dc;
    EXPECT_TRUE(images.draw(dc, 0, {7, 8}));
    EXPECT_EQ(dc.calls(), std::vector<std::string>{"draw_image 7 8 2 2"});
}

// Pixels land where the window origin, the viewport origin and the clip box put them.
TEST(CairoDc, BlockCopiesAndImagesLandOnTheirPixels) {
    gui::CairoDc screen(60, 40);
    auto memory = screen.create_compatible({10, 10});
    ASSERT_TRUE(memory);
    memory->set_window_origin({100, 200});  // logical (100, 200) is the bitmap's corner
    memory->fill_rect({100, 200, 110, 210}, 0x0000FF);
    memory->fill_rect({105, 205, 110, 210}, 0x00FF00);
    screen.set_viewport_origin({20, 10});  // a window whose client starts at (20, 10)
    screen.set_clip_box({0, 0, 30, 30});
    screen.bit_blt({2, 3, 12, 13}, *memory, {100, 200});
    EXPECT_EQ(screen.pixel({22, 13}), 0x0000FFu);
    EXPECT_EQ(screen.pixel({26, 17}), 0x0000FFu);
    EXPECT_EQ(screen.pixel({27, 18}), 0x00FF00u);
    EXPECT_EQ(screen.pixel({31, 22}), 0x00FF00u);
    EXPECT_EQ(screen.pixel({21, 13}), 0xFFFFFFu);
    EXPECT_EQ(screen.pixel({32, 23}), 0xFFFFFFu);

    gui::ImageList images({3, 2});
    std::vector<gui::Colour> picture(6, 0xFF0000);
    picture[0] = 0x123456;
    ASSERT_EQ(images.add(picture), 0);
    screen.set_clip_box({0, 0, 2, 30});  // the clip cuts the image's last column
    images.draw(screen, 0, {0, 20});
    EXPECT_EQ(screen.pixel({20, 30}), 0x123456u);
    EXPECT_EQ(screen.pixel({21, 31}), 0xFF0000u);
    EXPECT_EQ(screen.pixel({22, 30}), 0xFFFFFFu);
}

}  // namespace
