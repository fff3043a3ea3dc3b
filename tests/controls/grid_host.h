// A test host for the controls: a fresh window system with a recording context as the
// screen, and an owner window that keeps the grid's notifications and can answer
// display requests of virtual mode.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/controls/grid_ctrl.h"
#include "platform/gui/recording_dc.h"
#include "platform/gui/system.h"
#include "platform/gui/window.h"
#include "tests/controls/owner_window.h"

namespace ferrant::test {

namespace gui = platform::gui;
using namespace controls;

struct Notice {
    int code;
    int row;
    int col;
    bool operator==(const Notice&) const = default;
};

// Gives every cell the text of its row letter and column digit ("a0", "b1", ...).
inline void texts(CGridCtrl& g) {
    for (int r = 0; r < g.GetRowTotal(); ++r)
        for (int c = 0; c < g.GetColumnTotal(); ++c)
            g.PutCellText(r, c, std::string(1, char('a' + r)) + char('0' + c));
}

class GridHost : public ::testing::Test {
  protected:
    void SetUp() override {
        owner = fresh_owner_window(dc);
        gui::set_window_proc(owner, [this](gui::Hwnd, uint32_t m, gui::WParam, gui::LParam lp) {
            if (m != gui::WM_NOTIFY) return gui::LResult(0);
            auto* hdr = reinterpret_cast<NMHDR*>(lp);
            if (hdr->code == GRIDN_GETDISPINFO) {
                if (display) display(reinterpret_cast<GRIDDISPINFO*>(lp)->item);
                return gui::LResult(0);
            }
            if (hdr->code == GRIDN_ODCACHEHINT) {
                hints.push_back(reinterpret_cast<GRIDCACHEHINT*>(lp)->range);
                return gui::LResult(0);
            }
            auto* nm = reinterpret_cast<NMGRIDVIEW*>(lp);
            notices.push_back({hdr->code, nm->row, nm->col});
            return answer ? answer(hdr->code) : gui::LResult(0);
        });
    }
    void TearDown() override { gui::reset_window_system(); }

    // A grid in a window of `client` size, rows `h` high and columns `w` wide.
    std::unique_ptr<CGridCtrl> grid(int rows, int cols, int fixed_rows, int fixed_cols,
                                    gui::Rect client = {0, 0, 200, 100}, int h = 10, int w = 20) {
        auto g = std::make_unique<CGridCtrl>(rows, cols, fixed_rows, fixed_cols);
        EXPECT_TRUE(g->Create(client, owner, 99, gui::WS_CHILD | gui::WS_VISIBLE));
        g->SetRedraw(false);
        for (int r = 0; r < rows; ++r) g->SetRowPixels(r, h);
        for (int c = 0; c < cols; ++c) g->SetColumnPixels(c, w);
        g->SetRedraw(true, true);
        notices.clear();
        return g;
    }
    // Paints the whole client area (or `clip`) of the grid into a fresh log.
    const std::vector<std::string>& paint(CGridCtrl& g, const gui::Rect* clip = nullptr) {
        dc.clear();
        gui::validate(g.hwnd());
        gui::invalidate(g.hwnd(), clip);
        gui::send_message(g.hwnd(), gui::WM_PAINT);
        return dc.calls();
    }
    bool logged(const std::string& line) const {
        for (const auto& c : dc.calls())
            if (c == line) return true;
        return false;
    }
    size_t logged_starting(const std::string& prefix) const {
        size_t n = 0;
        for (const auto& c : dc.calls()) n += c.rfind(prefix, 0) == 0;
        return n;
    }

    gui::RecordingDc dc;
    gui::Hwnd owner = 0;
    std::vector<Notice> notices;
    std::vector<CCellBlock> hints;
    std::function<void(GRIDITEM&)> display;
    // The owner's answer to a notification (0 without one).
    std::function<gui::LResult(int code)> answer;
};

}  // namespace ferrant::test
