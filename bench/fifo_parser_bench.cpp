// Throughput of the FIFO word parser: one pass over 4 MiB of mode-0 probe frames (512
// triples each, with slow-channel words) on an on-line probe with both filters on and
// a valid table, against memcpy of the same buffer. "x_memcpy" is the parser's time per
// byte as a multiple of memcpy's, measured in the same run; the reported time is the
// parser's alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "server/link/fifo_parser.h"
#include "server/link/regdefs.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fifo_words.h"
#include "tests/support/synthetic_lut.h"

namespace {

using ferrant::test::FifoWords;

constexpr size_t kBytes = 4u << 20;

std::vector<uint8_t> probe_stream() {
    FifoWords words;
    int i = 0;
    while (words.words().size() * 2 < kBytes) {
        words.mode(0).temperature(2000 + i % 16).lf(ferrant::test::kLfTimer, i & 0xFFF);
        for (int t = 0; t < 512; ++t, ++i)
            words.triple(i & 0x3FFF, (3 * i) & 0x3FFF, (5 * i) & 0x3FFF);
        words.serial(77);
    }
    std::vector<uint8_t> bytes = words.bytes();
    bytes.resize(kBytes);
    return bytes;
}

double memcpy_seconds(const std::vector<uint8_t>& from, std::vector<uint8_t>& to) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(from.data());
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Memcpy(benchmark::State& state) {
    const std::vector<uint8_t> from = probe_stream();
    std::vector<uint8_t> to(from.size());
    for (auto _ : state) memcpy_seconds(from, to);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * from.size()));
}

void BM_ProcessFifo(benchmark::State& state) {
    ferrant::test::FakeClock clock;
    std::atomic<int> debug{0};
    auto unit = std::make_unique<vexa_t>();
    unit->ciSerial = 1;
    vexa_t& v = *unit;
    Vexa_MemInit(v, &debug, true);
    Vexa_setRegisterValue(v, regdef::TOEN, 1);
    Vexa_setRegisterValue(v, regdef::MOD, 0);
    v.vbw = 1000;
    v.lpFrequency = 10;
    ferrant::test::push_newest_lut(v.corr, ferrant::test::synthetic_lut(0, 1e8, 2000));

    const std::vector<uint8_t> stream = probe_stream();
    std::vector<uint8_t> scratch(stream.size());
    std::memcpy(v.usbFifo.get(), stream.data(), stream.size());
    double parser = 0;
    double copy = 0;
    for (auto _ : state) {
        copy += memcpy_seconds(stream, scratch);
        v.usbFifoRpos = 0;
        v.usbFifoWpos = static_cast<int>(stream.size());
        const auto start = std::chrono::steady_clock::now();
        Vexa_ProcessFifo(v);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(took);
        parser += took;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["x_memcpy"] = parser / copy;
    if (v.fpSerial.load() != 77) state.SkipWithError("the probe did not come on-line");
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessFifo)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
