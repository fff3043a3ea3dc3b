// Costs of the trigger record: FIFO parsing in the fastest mode (8, Y only) while a
// record is TRIGGERED against the same pass while IDLE, measured alternately in the same
// run ("x_idle" is the triggered time as a multiple of the idle time); and sequential
// conversion of a finished record of 10^6 samples in 100 segments through the getter
// (items per second are samples).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "server/link/fifo_parser.h"
#include "server/link/regdefs.h"
#include "server/link/trigger.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fifo_words.h"
#include "tests/support/synthetic_lut.h"
#include "tests/support/trigger_record.h"

namespace {

using ferrant::test::FifoWords;

constexpr size_t kBytes = 4u << 20;
constexpr int kRecordLength = 4'000'000;  // more than one pass delivers: it stays TRIGGERED

// Mode-8 probe frames: one Y data word per sample.
std::vector<uint8_t> mode8_stream() {
    FifoWords words;
    int i = 0;
    while (words.words().size() * 2 < kBytes) {
        words.mode(8).temperature(2000 + i % 16).lf(ferrant::test::kLfTimer, i & 0xFFF);
        for (int t = 0; t < 512; ++t, ++i) words.data((7 * i) & 0x3FFF, true);
        words.serial(77);
    }
    std::vector<uint8_t> bytes = words.bytes();
    bytes.resize(kBytes);
    return bytes;
}

struct Unit {
    Unit() {
        unit->ciSerial = 1;
        Vexa_MemInit(*unit, &debug, true);
        Vexa_setRegisterValue(*unit, regdef::TOEN, 1);
        Vexa_setRegisterValue(*unit, regdef::MOD, 8);
        ferrant::test::push_newest_lut(unit->corr, ferrant::test::synthetic_lut(8, 1e8, 2000));
    }
    ~Unit() { Vexa_Cleanup(*unit); }
    std::atomic<int> debug{0};
    std::unique_ptr<vexa_t> unit = std::make_unique<vexa_t>();
};

double parse_seconds(vexa_t& v, const std::vector<uint8_t>& stream, bool triggered) {
    {
        std::lock_guard trig(v.trigLock);
        resetTriggerSystem(v);
        v.trigLfCount = 0;
        v.trigState = triggered ? kTrigTriggered : kTrigIdle;
        v.trigPtProgress = triggered ? 1 : 0;  // the first point has started
        v.trigPosition = v.rfFifoWpos;
    }
    std::memcpy(v.usbFifo.get(), stream.data(), stream.size());
    v.usbFifoRpos = 0;
    v.usbFifoWpos = static_cast<int>(stream.size());
    const auto start = std::chrono::steady_clock::now();
    Vexa_ProcessFifo(v);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Mode8Triggered(benchmark::State& state) {
    ferrant::test::FakeClock clock;
    Unit u;
    vexa_t& v = *u.unit;
    {
        std::lock_guard trig(v.trigLock);
        v.trigBegin = 0;
        if (reallocRFFifoBuffers(v, 0, kRecordLength, 1) != 0) state.SkipWithError("no record");
        v.trigLength = kRecordLength;
    }
    const std::vector<uint8_t> stream = mode8_stream();
    double idle = 0;
    double triggered = 0;
    for (auto _ : state) {
        idle += parse_seconds(v, stream, false);
        const double took = parse_seconds(v, stream, true);
        state.SetIterationTime(took);
        triggered += took;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["x_idle"] = triggered / idle;
    std::lock_guard trig(v.trigLock);
    if (v.trigState != kTrigTriggered || v.trigProgress == 0)
        state.SkipWithError("the record did not fill");
}

void BM_TrigEfieldSequential(benchmark::State& state) {
    constexpr int kSamples = 1'000'000;
    constexpr int kSegments = 100;
    Unit u;
    vexa_t& v = *u.unit;
    Vexa_setRegisterValue(v, regdef::MOD, 0);
    ferrant::test::DoneRecord record(kSamples);
    record.rssi([](int64_t i) {
        const auto c = static_cast<uint16_t>(i & 0x3FFF);
        return std::array<uint16_t, 3>{c, c, c};
    });
    for (int s = 0; s < kSegments; ++s) {
        record.segment(
            {.lastIndex = int64_t{kSamples} / kSegments * (s + 1) - 1, .frequency = 1e8 + s});
    }
    record.apply(v);
    trig_record_t r = *readDoneRecord(v);
    for (auto _ : state) {
        float sum = 0;
        for (uint64_t i = 0; i < kSamples; ++i) sum += getTrigEfieldValue(r, 1, i);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSamples);
}

BENCHMARK(BM_Mode8Triggered)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_TrigEfieldSequential)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
