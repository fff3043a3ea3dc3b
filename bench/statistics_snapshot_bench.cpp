// The snapshot histogram of a finished record of 80k samples (":STATistics:SNAPshot 1"):
// every sample's four field strengths filed at 0.005 dB, against the baseline of reading
// the same values from the record through the same getter.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "server/calibration/statistics.h"
#include "server/link/trigger.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "server/scpi/statistics.h"
#include "tests/support/trigger_record.h"

namespace {

constexpr int kSamples = 80'000;

// A unit with a DONE record of a noisy field: a few hundred codes around one level.
struct Unit {
    Unit() {
        unit->ciSerial = 1;
        Vexa_MemInit(*unit, &debug, true);
        uint32_t x = 12345;
        ferrant::test::DoneRecord(kSamples)
            .rssi([&x](int64_t) {
                std::array<uint16_t, 3> c{};
                for (uint16_t& k : c) {
                    x = x * 1664525u + 1013904223u;
                    k = static_cast<uint16_t>(6000 + (x >> 20) % 400);
                }
                return c;
            })
            .apply(*unit);
    }
    ~Unit() { Vexa_Cleanup(*unit); }
    std::atomic<int> debug{0};
    std::unique_ptr<vexa_t> unit = std::make_unique<vexa_t>();
};

void BM_SnapshotFromRecord(benchmark::State& state) {
    Unit u;
    vexa_t& v = *u.unit;
    for (auto _ : state) {
        statisticsSnapFromRecord(v);
        benchmark::DoNotOptimize(v.stat.histSnap.size);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSamples);
}
BENCHMARK(BM_SnapshotFromRecord)->Unit(benchmark::kMillisecond);

// Baseline: the same four values of every sample, summed.
void BM_SnapshotReadBaseline(benchmark::State& state) {
    Unit u;
    trig_record_t r = *readDoneRecord(*u.unit);
    for (auto _ : state) {
        float sum = 0;
        for (uint64_t i = 0; i < kSamples; ++i) {
            for (int ch = 0; ch < kHistChannels; ++ch) sum += getTrigEfieldValue(r, ch, i);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSamples);
}
BENCHMARK(BM_SnapshotReadBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
