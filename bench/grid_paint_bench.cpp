// Grid painting and sizing. BM_PaintScrolledGrid paints a 100 000 x 20 grid scrolled to
// its middle into a counting context and, in the same loop, a 1 000 x 20 grid scrolled
// to its middle; "x_1k" is the big grid's paint time as a multiple of the small one's
// (at most 1.5: rows out of view must cost nothing). BM_SetRowTotal grows an empty
// 20-column grid to 100 000 rows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "drivers/controls/grid_ctrl.h"
#include "platform/gui/recording_dc.h"
#include "platform/gui/window.h"

namespace {

namespace gui = ferrant::platform::gui;
using ferrant::controls::CGridCtrl;

std::unique_ptr<CGridCtrl> scrolled_grid(int rows, gui::Hwnd owner) {
    auto g = std::make_unique<CGridCtrl>(rows, 20, 1, 1);
    g->Create({0, 0, 800, 600}, owner, 1, gui::WS_CHILD | gui::WS_VISIBLE);
    for (int c = 0; c < 20; ++c) g->PutCellText(rows / 2, c, "value");
    gui::ScrollInfo info = gui::scroll_info(g->hwnd(), gui::SB_VERT);
    g->SetScrollPos(gui::SB_VERT, info.max / 2);
    return g;
}

double paint_seconds(CGridCtrl& g, gui::RecordingDc& dc) {
    dc.set_clip_box(gui::client_rect(g.hwnd()));
    const auto start = std::chrono::steady_clock::now();
    g.OnDraw(&dc);
    benchmark::DoNotOptimize(dc.count());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PaintScrolledGrid(benchmark::State& state) {
    gui::reset_window_system();
    gui::RecordingDc dc(gui::RecordingDc::Mode::count);
    gui::set_screen_context(&dc);
    gui::register_class({"Owner", 0, 0, 0});
    const gui::Hwnd owner = gui::create_window({"Owner", "", gui::WS_VISIBLE, 0, {0, 0, 800, 600}});
    auto big = scrolled_grid(100000, owner);
    auto small = scrolled_grid(1000, owner);
    double big_s = 0, small_s = 0;
    for (auto _ : state) {
        small_s += paint_seconds(*small, dc);
        const double took = paint_seconds(*big, dc);
        state.SetIterationTime(took);
        big_s += took;
    }
    state.counters["x_1k"] = big_s / small_s;
    big.reset();
    small.reset();
    gui::reset_window_system();
}

void BM_SetRowTotal(benchmark::State& state) {
    gui::reset_window_system();
    for (auto _ : state) {
        CGridCtrl g(0, 20, 0, 0);
        g.SetRowTotal(100000);
        benchmark::DoNotOptimize(g.GetRowTotal());
    }
    gui::reset_window_system();
}

BENCHMARK(BM_PaintScrolledGrid)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_SetRowTotal)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
