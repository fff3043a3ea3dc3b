// Sorting grid rows. BM_SortRowsByText sorts a 100 000-row grid by its text column and,
// in the same loop, std::sort sorts a copy of the same strings; "x_std" is the grid's time
// as a multiple of std::sort's (at most 3). Arguments: 0 random keys, 1 all keys equal,
// 2 keys already sorted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "drivers/controls/grid_ctrl.h"
#include "platform/gui/window.h"

namespace {

namespace gui = ferrant::platform::gui;
using ferrant::controls::CGridCtrl;

constexpr int kRows = 100000;

std::vector<std::string> keys(int kind) {
    std::mt19937 random(7);
    std::vector<std::string> out(kRows);
    for (int i = 0; i < kRows; ++i) {
        if (kind == 0) out[size_t(i)] = std::to_string(random());
        if (kind == 1) out[size_t(i)] = "same";
        if (kind == 2) out[size_t(i)] = std::to_string(1000000 + i);
    }
    return out;
}

template <typename F>
double seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SortRowsByText(benchmark::State& state) {
    gui::reset_window_system();
    const std::vector<std::string> texts = keys(int(state.range(0)));
    double grid_s = 0, std_s = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CGridCtrl g(kRows + 1, 2, 1, 0);
        for (int r = 0; r < kRows; ++r) g.PutCellText(r + 1, 0, texts[size_t(r)]);
        std::vector<std::string> copy = texts;
        state.ResumeTiming();
        const double took = seconds([&] { g.SortRowsByText(0, true); });
        std_s += seconds([&] { std::sort(copy.begin(), copy.end()); });
        state.SetIterationTime(took);
        grid_s += took;
        benchmark::DoNotOptimize(copy.data());
    }
    state.counters["x_std"] = grid_s / std_s;
    gui::reset_window_system();
}

BENCHMARK(BM_SortRowsByText)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
