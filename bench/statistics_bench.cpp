// The statistics' costs: filing triples into the four channels of the accumulating
// histogram (the acquisition thread's every sample, in runs under one lock as the FIFO
// parser files them, against a plain sum of the same table entries as baseline; items are
// triples), and a query's copy of 24k bins of 0.005 dB re-binned to 1 dB with all
// statistics computed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "server/calibration/amplitude_table.h"
#include "server/calibration/lut.h"
#include "server/calibration/statistics.h"
#include "server/link/vexa.h"
#include "tests/support/synthetic_lut.h"

namespace {

struct Unit {
    Unit() {
        initLutE2(list);
        v = std::make_unique<vexa_t>();
        statisticsAttach(v->stat, list);
        statisticsSignal(*v, 1);
    }
    vexa_list_t list;
    std::unique_ptr<vexa_t> v;
};

// Codes of a noisy field: a few hundred codes around one level.
std::vector<uint16_t> codes(size_t n) {
    std::vector<uint16_t> c(n);
    uint32_t x = 12345;
    for (auto& k : c) {
        x = x * 1664525u + 1013904223u;
        k = static_cast<uint16_t>(6000 + (x >> 20) % 400);
    }
    return c;
}

// Runs of range(0) triples under one lock: 1 as a lone triple, 512 as the parser files a
// probe frame of data words.
void BM_FileTriple(benchmark::State& state) {
    Unit u;
    const auto lut = ferrant::test::synthetic_lut(0, 1e8, 2000);
    const std::vector<uint16_t> c = codes(4096);
    const auto run = static_cast<int>(state.range(0));
    size_t i = 0;
    for (auto _ : state) {
        std::lock_guard stat(u.v->statLock);
        for (int t = 0; t < run; ++t) {
            const uint16_t triple[3] = {c[i], c[(i + 1) & 4095], c[(i + 2) & 4095]};
            statisticsAddTriple(*u.v, *lut, triple);
            i = (i + 3) & 4095;
        }
    }
    state.SetItemsProcessed(state.iterations() * run);
}
BENCHMARK(BM_FileTriple)->Arg(1)->Arg(512);

// Baseline: the same three table reads and the squared sum, without filing.
void BM_FileTripleBaseline(benchmark::State& state) {
    const auto lut = ferrant::test::synthetic_lut(0, 1e8, 2000);
    const std::vector<uint16_t> c = codes(4096);
    size_t i = 0;
    for (auto _ : state) {
        double squared = 0;
        int64_t bins = 0;
        for (int k = 0; k < 3; ++k) {
            const uint16_t code = c[(i + k) & 4095];
            bins += lut->dBBin[k][code];
            squared += static_cast<double>(lut->E[k][code]) * lut->E[k][code];
        }
        benchmark::DoNotOptimize(bins);
        benchmark::DoNotOptimize(squared);
        i = (i + 3) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileTripleBaseline);

void BM_CopyAndStatistics(benchmark::State& state) {
    Unit u;
    hist_t source;
    histInit(source, kDbBinWidth);
    for (int b = 0; b < 24000; ++b) {
        for (int ch = 0; ch < kHistChannels; ++ch) addPointToHist(*u.v, ch, source, b, 1 + b % 7);
    }
    hist_t display;
    stats_t stats;
    for (auto _ : state) {
        source.complete = 1;
        histCopy(*u.v, source, display, stats, false, 1.0);
        benchmark::DoNotOptimize(stats.sd[3]);
    }
}
BENCHMARK(BM_CopyAndStatistics)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
