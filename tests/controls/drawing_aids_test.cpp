// What the screen shows and what helps draw it: pictures of a grid with an editor and its
// tip at their places, painting through the off-screen bitmap, cell images from the
// grid's image list, and the wait cursor of a header sort.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <string>

#include "platform/gui/cairo_dc.h"
#include "platform/gui/controls.h"
#include "platform/gui/image_list.h"
#include "tests/controls/grid_host.h"

namespace ferrant::test {
namespace {

using DrawingAidsTest = GridHost;

void texts(CGridCtrl& g) {
    for (int r = 0; r < g.GetRowTotal(); ++r)
        for (int c = 0; c < g.GetColumnTotal(); ++c)
            g.PutCellText(r, c, std::string(1, char('a' + r)) + char('0' + c));
}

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
                screen.fill_rect({20 + c.clip.left, 30 + c.clip.top, 20 + c.clip.right,
                                  30 + c.clip.bottom},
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
}

}  // namespace
}  // namespace ferrant::test
