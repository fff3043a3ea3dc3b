// A test host for the column tree: a fresh window system with a recording context as
// the screen, an owner window that keeps the view's notices and answers them, and a
// view of 300 x 200 with columns of 100, 80 and 80 pixels and two top-level items.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/controls/column_tree.h"
#include "platform/gui/controls.h"
#include "platform/gui/recording_dc.h"
#include "platform/gui/system.h"
#include "platform/gui/window.h"
#include "tests/controls/owner_window.h"

namespace ferrant::test {

namespace gui = platform::gui;
using namespace controls;

struct TreeNotice {
    int code;
    gui::TreeItem item;
    int column;
    bool operator==(const TreeNotice&) const = default;
};

class ColumnTreeHost : public ::testing::Test {
  protected:
    static constexpr int kViewId = 77;

    void SetUp() override {
        owner = fresh_owner_window(dc);
        gui::set_window_proc(owner, [this](gui::Hwnd, uint32_t m, gui::WParam, gui::LParam lp) {
            if (m != gui::WM_NOTIFY) return gui::LResult(0);
            const auto* nm = reinterpret_cast<const NMCOLUMNTREE*>(lp);
            notices.push_back({nm->hdr.code, nm->item, nm->column});
            froms.push_back({nm->hdr.from, nm->hdr.id});
            return answer ? answer(*nm) : gui::LResult(0);
        });
        view = std::make_unique<CColumnTreeView>();
        ASSERT_TRUE(
            view->Create({0, 0, 300, 200}, owner, kViewId, gui::WS_CHILD | gui::WS_VISIBLE));
        view->AddColumnAt(0, "Name", 100);
        view->AddColumnAt(1, "A", 80);
        view->AddColumnAt(2, "B", 80);
        tree = view->GetTreeCtrl().hwnd();
        one = gui::tree_insert(tree, 0, "one");
        two = gui::tree_insert(tree, 0, "two");
        notices.clear();
    }
    void TearDown() override {
        view.reset();
        gui::reset_window_system();
    }

    void send(gui::Hwnd w, uint32_t msg, gui::Point p) {
        gui::send_message(w, msg, 0, gui::point_param(p));
    }
    void click(gui::Point p) {
        send(tree, gui::WM_LBUTTONDOWN, p);
        send(tree, gui::WM_LBUTTONUP, p);
    }
    // Paints the tree into a fresh log.
    const std::vector<std::string>& paint() {
        dc.clear();
        gui::invalidate(tree);
        gui::send_message(tree, gui::WM_PAINT);
        return dc.calls();
    }
    bool logged(const std::string& line) const {
        for (const auto& c : dc.calls())
            if (c == line) return true;
        return false;
    }
    CColumnTreeView::CCellInfo cell(gui::TreeItem item, int col) const {
        CColumnTreeView::CCellInfo info;
        EXPECT_TRUE(view->GetCellInfo(item, col, info));
        return info;
    }

    gui::RecordingDc dc;
    gui::Hwnd owner = 0;
    std::unique_ptr<CColumnTreeView> view;
    gui::Hwnd tree = 0;
    gui::TreeItem one = 0, two = 0;
    std::vector<TreeNotice> notices;
    std::vector<std::pair<gui::Hwnd, uintptr_t>> froms;
    // The owner's answer to a notice (0 without one).
    std::function<gui::LResult(const NMCOLUMNTREE&)> answer;
};

}  // namespace ferrant::test
