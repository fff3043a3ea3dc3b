// What the screen shows and what helps draw it: pictures of a grid with an editor and its
// tip at their places, painting through the off-screen bitmap, cell images from the
// grid's image list, and the wait cursor of a header sort.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/gui/cairo_dc.h"
#include "platform/gui/controls.h"
#include "platform/gui/image_list.h"
#include "tests/controls/column_tree_host.h"
#include "tests/controls/grid_host.h"

namespace ferrant::test {
namespace {

using DrawingAidsTest = GridHost;

// The bytes of the PNG of `picture`.
std::string png_of(gui::CairoDc& picture) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("ferrant_picture_" + std::to_string(::getpid()) + ".png");
    EXPECT_TRUE(picture.write_png(path.string()));
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(path);
    return bytes;
}

TEST_F(DrawingAidsTest, TheEditorAndTheTipShowAtTheirPlaces) {
    gui::CairoDc screen(340, 240);
    gui::set_screen_context(&screen);
    auto g = grid(10, 5, 1, 1, {20, 30, 320, 230}, 18, 56);  // the grid's client at (20, 30)
    texts(*g);
    g->PutCellBackColour(3, 2, 0x0000FF);  // the edited cell is red under its editor
    g->SetFocusCell({3, 2});
    gui::set_focus(g->hwnd());
    gui::send_message(g->hwnd(), gui::WM_KEYDOWN, gui::WParam(gui::VK_F2));
    ASSERT_EQ(gui::window_class_name(gui::focus()), gui::kEditClass);
    ASSERT_TRUE(g->tooltip().Show({150, 150}));
    gui::pump_messages();

    const gui::Point grid_at{20, 30};
    auto at = [&](int x, int y) { return screen.pixel({grid_at.x + x, grid_at.y + y}); };
    // The editor covers cell (3, 2), columns 112..167 and rows 54..71, in the window colour.
    EXPECT_EQ(at(160, 62), gui::system_colour(gui::COLOR_WINDOW));
    // The tip: a frame and the tooltip colour inside, 70 x 17 from (150, 150).
    EXPECT_EQ(at(150, 150), 0x000000u);
    EXPECT_EQ(at(215, 158), gui::system_colour(gui::COLOR_INFOBK));
    // Neither lands on the grid's top-left corner, the fixed cell (0, 0).
    EXPECT_EQ(at(50, 2), gui::system_colour(gui::COLOR_BTNFACE));
    EXPECT_EQ(at(3, 14), gui::system_colour(gui::COLOR_BTNFACE));

    g->tooltip().Hide();  // the grid paints again where the tip was
    gui::pump_messages();
    EXPECT_EQ(at(215, 158), gui::system_colour(gui::COLOR_WINDOW));
    gui::set_screen_context(&dc);
}

TEST_F(DrawingAidsTest, DoubleBufferingPaintsTheSamePicture) {
    struct Case {
        const char* what;
        gui::Rect clip;  // empty: the whole client area
    };
    for (const Case& c : {Case{"whole", {}}, Case{"part", {45, 25, 170, 81}}}) {
        std::string pictures[2];
        for (bool buffered : {false, true}) {
            gui::CairoDc screen(340, 240);
            gui::set_screen_context(&screen);
            auto g = grid(10, 5, 1, 1, {20, 30, 320, 230}, 18, 56);
            texts(*g);
            g->SetFocusCell({3, 2});
            g->PutCellState(3, 2, GRIDSTATE_FOCUSED);
            g->PutCellBackColour(5, 3, 0x00FF00);
            g->SetSortColumn(3);
            EXPECT_FALSE(g->GetDoubleBuffering());
            g->SetDoubleBuffering(buffered);
            gui::pump_messages();
            if (!c.clip.empty()) {
                // Something else paints over the part, which the grid then paints again.
                screen.fill_rect(
                    {20 + c.clip.left, 30 + c.clip.top, 20 + c.clip.right, 30 + c.clip.bottom},
                    0x123456);
                gui::invalidate(g->hwnd(), &c.clip);
                gui::pump_messages();
            }
            pictures[buffered] = png_of(screen);
            gui::set_screen_context(&dc);
        }
        EXPECT_GT(pictures[0].size(), 1000u) << c.what;
        EXPECT_TRUE(pictures[0] == pictures[1]) << c.what;
    }
    // The bitmap covers the clip box only and reaches the screen in one copy.
    auto g = grid(10, 5, 1, 1);
    g->SetDoubleBuffering(true);
    const gui::Rect clip{45, 25, 62, 36};
    const auto& calls = paint(*g, &clip);
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[1], "set_window_origin 45 25");
    EXPECT_EQ(calls[2], "fill_rect 45 25 62 36 ffffff");
    EXPECT_EQ(calls[calls.size() - 2], "bit_blt 45 25 62 36 45 25");
}

TEST_F(DrawingAidsTest, ACellImageDrawsWhenItFitsAndMovesTheTextRight) {
    // Cell (1, 1) spans x 60..119 and y 20..39; the margin is 6, so the text starts at
    // 66 and an image would stand at (66, 20).
    struct Case {
        const char* what;
        gui::Size size;
        int index;
        bool drawn;
        int text_left;
        gui::Size measured;  // "b1": 36 x 24 without the image
    };
    const Case cases[] = {
        {"fits", {16, 16}, 0, true, 88, {52, 24}},
        {"just as wide as the rect plus margins", {59, 8}, 0, true, 131, {95, 24}},
        {"too wide", {60, 8}, 0, false, 132, {96, 24}},
        {"too tall", {16, 32}, 0, false, 88, {52, 32}},
        {"no image", {16, 16}, -1, false, 66, {36, 24}},
        {"an index the list lacks", {16, 16}, 1, false, 66, {36, 24}},
    };
    for (const Case& c : cases) {
        auto g = grid(3, 3, 1, 1, {0, 0, 200, 100}, 20, 60);
        texts(*g);
        gui::ImageList images(c.size);
        images.add(std::vector<gui::Colour>(size_t(c.size.cx * c.size.cy), 0x00FF00));
        g->SetImageList(&images);
        g->PutCellImage(1, 1, c.index);
        paint(*g);
        EXPECT_EQ(logged("draw_image 66 20 " + std::to_string(c.size.cx) + " " +
                         std::to_string(c.size.cy)),
                  c.drawn)
            << c.what;
        EXPECT_EQ(logged_starting("draw_image"), c.drawn ? 1u : 0u) << c.what;
        bool text_found = false;
        for (const auto& call : dc.calls())
            if (call.rfind("draw_text ", 0) == 0 && call.ends_with(" b1"))
                text_found = call.rfind("draw_text " + std::to_string(c.text_left) + " ", 0) == 0;
        EXPECT_TRUE(text_found) << c.what;
        gui::Rect text_rect;
        ASSERT_TRUE(g->GetCellTextRect(1, 1, text_rect));
        EXPECT_EQ(text_rect.left, c.text_left - 6) << c.what;
        EXPECT_EQ(g->FindCellObject(1, 1)->MeasureCell(&dc), c.measured) << c.what;
    }
}

TEST_F(DrawingAidsTest, TheImageShowsInThePicture) {
    gui::CairoDc screen(200, 100);
    gui::set_screen_context(&screen);
    auto g = grid(3, 3, 1, 1, {0, 0, 200, 100}, 20, 60);
    gui::ImageList images({4, 3});
    std::vector<gui::Colour> pixels(12, 0x00FF00);
    pixels[0] = 0x0000FF;
    images.add(pixels);
    g->SetImageList(&images);
    g->PutCellImage(1, 1, 0);
    gui::pump_messages();
    EXPECT_EQ(screen.pixel({66, 20}), 0x0000FFu);
    EXPECT_EQ(screen.pixel({69, 22}), 0x00FF00u);
    EXPECT_EQ(screen.pixel({70, 22}), 0xFFFFFFu);
    gui::set_screen_context(&dc);
}

// Remembers the cursor each time its text is read, as the sort reads it.
std::vector<int> cursors_seen;
class CursorWatchCell : public CGridCell {
  public:
    const char* GetText() const override {
        cursors_seen.push_back(gui::current_cursor());
        return CGridCell::GetText();
    }
};
const RuntimeClass kCursorWatchCell{
    "CCursorWatchCell", &kGridCellClass,
    []() -> std::unique_ptr<CGridCellBase> { return std::make_unique<CursorWatchCell>(); }};

TEST_F(DrawingAidsTest, AHeaderClickSortsUnderTheWaitCursor) {
    auto g = grid(4, 3, 1, 1, {0, 0, 200, 100}, 20, 60);
    for (int r = 1; r < 4; ++r) {
        ASSERT_TRUE(g->ChangeCellClass(r, 1, kCursorWatchCell));
        g->PutCellText(r, 1, std::string(1, char('d' - r)));
    }
    g->SetHeaderSort(true);
    gui::set_cursor(gui::IDC_ARROW);
    cursors_seen.clear();
    gui::send_message(g->hwnd(), gui::WM_LBUTTONDOWN, 0, gui::point_param({70, 5}));
    EXPECT_EQ(g->ReadCellText(1, 1), "a");  // sorted
    EXPECT_NE(std::find(cursors_seen.begin(), cursors_seen.end(), gui::IDC_WAIT),
              cursors_seen.end());
    EXPECT_EQ(gui::current_cursor(), gui::IDC_ARROW);
    gui::send_message(g->hwnd(), gui::WM_LBUTTONUP, 0, gui::point_param({70, 5}));
}

using TreePictureTest = ColumnTreeHost;

TEST_F(TreePictureTest, TheTreePaintsOffScreenAndCopiesOnce) {
    view->PutCellText(one, 1, "x");
    gui::tree_select(tree, two);
    gui::set_focus(tree);
    const auto& calls = paint();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[calls.size() - 2], "bit_blt 0 0 300 177 0 0");  // the whole client area
    EXPECT_TRUE(logged("draw_text 109 1 117 17 008800 x"));

    gui::CairoDc screen(300, 200);
    gui::set_screen_context(&screen);
    gui::invalidate(tree);
    gui::pump_messages();
    // The tree sits below the 23-pixel header; its second row is highlighted.
    EXPECT_EQ(screen.pixel({150, 23 + 18 + 8}), gui::system_colour(gui::COLOR_HIGHLIGHT));
    EXPECT_EQ(screen.pixel({150, 23 + 8}), gui::system_colour(gui::COLOR_WINDOW));
    gui::set_screen_context(&dc);
}

}  // namespace
}  // namespace ferrant::test
