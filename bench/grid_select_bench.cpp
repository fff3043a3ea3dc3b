// Selecting everything (Ctrl+A) and clearing it again. BM_SelectAllAndClear marks and
// unmarks a 50 000 x 20 grid and, in the same loop, a 10 000 x 20 one; "x_10k" is the big
// grid's time as a multiple of the small one's (at most 12: linear in the marked cells,
// five times as many, with room for the selection map's logarithm). A 1 000-row grid fits
// in cache and would flatter the ratio.
#include <benchmark/benchmark.h>

#include <chrono>

#include "drivers/controls/grid_ctrl.h"
#include "platform/gui/recording_dc.h"
#include "platform/gui/window.h"
#include "tests/controls/owner_window.h"

namespace {

namespace gui = ferrant::platform::gui;
using ferrant::controls::CGridCtrl;

double select_all_and_clear(CGridCtrl& g) {
    const auto start = std::chrono::steady_clock::now();
    g.MarkEverything();
    g.UnmarkAll();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SelectAllAndClear(benchmark::State& state) {
    gui::RecordingDc dc(gui::RecordingDc::Mode::count);
    const gui::Hwnd owner = ferrant::test::fresh_owner_window(dc);
    {
        CGridCtrl big(50000, 20, 1, 1), small(10000, 20, 1, 1);
        for (CGridCtrl* g : {&big, &small})
            g->Create({0, 0, 800, 600}, owner, 1, gui::WS_CHILD | gui::WS_VISIBLE);
        double big_s = 0, small_s = 0;
        for (auto _ : state) {
            small_s += select_all_and_clear(small);
            const double took = select_all_and_clear(big);
            state.SetIterationTime(took);
            big_s += took;
        }
        state.counters["x_10k"] = big_s / small_s;
    }
    gui::reset_window_system();
}

BENCHMARK(BM_SelectAllAndClear)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
