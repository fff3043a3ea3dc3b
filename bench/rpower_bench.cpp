// Costs of the pulse-power analysis on finished records in-process: building the
// snapshot of 10^6 samples (budget 100 ms) beside the conversion of the same samples
// through the getter alone ("x_convert"); `compute_rpulses` with MAVG 100 timed
// alternately with MAVG 1 ("x_mavg1", which should stay within 1.1); and
// `:RPower:BINary? 1` at 80000 samples against a memcpy of the reply's bytes
// ("x_memcpy"). Replies go to /dev/null.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "server/link/regdefs.h"
#include "server/link/trigger.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "server/scpi/pulse_power.h"
#include "tests/support/command_capture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/quiet_stdout.h"
#include "tests/support/trigger_record.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// One on-line unit with a finished record of `n` samples: a noise floor with a pulse of
// 200 samples every 2000.
struct Unit {
    // The unit must be filled with its record before it is moved into the list, because `u` is
    // null after the move, and the list is bound to the command contexts last, once it is
    // complete.
    explicit Unit(int n) {
        auto u = std::make_unique<vexa_t>();
        u->ciSerial = 1;
        Vexa_MemInit(*u, &list.debugFlags, true);
        Vexa_setRegisterValue(*u, regdef::TOEN, 1);
        u->actMode = 2;
        ferrant::test::DoneRecord(n)
            .rssi([](int64_t i) {
                // All three axes get the same code. Sample 2005 is 5 samples into the second pulse
                // and gets 4000 + 2005 % 7 = 4003; sample 300 lies in the floor and gets 90 + 300
                // % 13 = 91.
                const auto c = static_cast<uint16_t>(i % 2000 < 200 ? 4000 + i % 7 : 90 + i % 13);
                return std::array<uint16_t, 3>{c, c, c};
            })
            .apply(*u);
        list.dev.push_back(std::move(u));
        list.selected = 0;
        ferrant::test::bind_server_contexts(list);
    }
    // Runs while `list` still exists: each unit is cleaned up first, then the contexts let go of a
    // list that is about to be destroyed.
    ~Unit() {
        for (auto& u : list.dev) Vexa_Cleanup(*u);
        init_tcp_com_VexaList_structure(nullptr);
    }
    vexa_t& v() { return *list.dev.front(); }
    // Declared before the list, so the fake clock is in place before any unit is set up and
    // outlasts the list.
    ferrant::test::FakeClock clock;
    vexa_list_t list;
};

void BM_Snapshot(benchmark::State& state) {
    constexpr int kSamples = 1'000'000;
    Unit unit(kSamples);
    vexa_t& v = unit.v();
    trig_record_t r = *readDoneRecord(v);
    double convert = 0;
    double snapshot = 0;
    for (auto _ : state) {
        auto start = clock_type::now();
        float sum = 0;
        for (uint64_t i = 0; i < kSamples; ++i)
            for (int ch = 0; ch < 4; ++ch) sum += getTrigEfieldValue(r, ch, i);
        benchmark::DoNotOptimize(sum);
        convert += seconds_since(start);
        v.rpSnapCount = -1;  // the next query builds it anew
        start = clock_type::now();
        if (!check_rpower_trigger_stat_snapshot_status(v, r)) state.SkipWithError("no snapshot");
        const double took = seconds_since(start);
        state.SetIterationTime(took);
        snapshot += took;
    }
    state.counters["x_convert"] = snapshot / convert;
}

void BM_PulsesMavg100(benchmark::State& state) {
    constexpr int kSamples = 1'000'000;
    Unit unit(kSamples);
    vexa_t& v = unit.v();
    trig_record_t r = *readDoneRecord(v);
    v.rpAThold = 20;
    std::vector<rpulse_t> pulses;
    float threshold = 0;
    auto timed = [&](int mavg) {
        v.rpMavg = mavg;
        const auto start = clock_type::now();
        if (compute_rpulses(r, pulses, 1, threshold) != kSamples / 2000)
            state.SkipWithError("pulses missed");
        return seconds_since(start);
    };
    double one = 0;
    double hundred = 0;
    for (auto _ : state) {
        one += timed(1);
        const double took = timed(100);
        state.SetIterationTime(took);
        hundred += took;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSamples);
    state.counters["x_mavg1"] = hundred / one;
}

void BM_BinaryRecord(benchmark::State& state) {
    constexpr int kSamples = 80'000;
    Unit unit(kSamples);
    unit.v().rpAThold = 20;
    // With 40 pulses in 80000 samples this is 4 + 88 + 1440 + 960000 = 961532 bytes. It is worked
    // out by hand, so it has to follow any change of the record's layout.
    const size_t bytes = 4 + 88 + 12 * 3 * (kSamples / 2000) + 12 * kSamples;
    // Both buffers are written when they are built, so the first touch of their pages stays out of
    // the timed copy.
    std::vector<uint8_t> from(bytes, 1);
    std::vector<uint8_t> to(bytes);
    ferrant::test::QuietStdout quiet;
    double copy = 0;
    double record = 0;
    for (auto _ : state) {
        auto start = clock_type::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
        copy += seconds_since(start);
        start = clock_type::now();
        scpi::Parse(scpi_context_terminal, ":RP:BIN? 1\n");
        const double took = seconds_since(start);
        state.SetIterationTime(took);
        record += took;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["x_memcpy"] = record / copy;
}

// Manual time is needed because each loop also runs its baseline, which must not count in the
// reported time.
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PulsesMavg100)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_BinaryRecord)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
