// FIFO throughput of the simulated bus through FT_Read: the acquisition thread's
// read pass (FIFO command, count, data in chunks of 102400 bytes) on a fake clock that
// lets 100 ms of a 12 MB/s unit pass per pass, so only the simulation's own cost is
// measured. "x_memcpy" is the time per byte as a multiple of a memcpy of the same
// chunks, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ftdi/ftdi.h"
#include "platform/ftdi/sim/sim_bus.h"
#include "tests/support/fake_clock.h"

namespace {

namespace ftdi = ferrant::platform::ftdi;

constexpr uint32_t kChunk = 102400;

// Seconds per byte of memcpy in kChunk pieces.
double memcpy_seconds_per_byte() {
    static const double value = [] {
        std::vector<uint8_t> from(kChunk, 1), to(kChunk);
        constexpr int kRounds = 4000;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds; ++i) {
            benchmark::DoNotOptimize(from.data());
            std::memcpy(to.data(), from.data(), kChunk);
            benchmark::ClobberMemory();
        }
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        return took.count() / (double{kRounds} * kChunk);
    }();
    return value;
}

void fail(const char* what) {
    std::fprintf(stderr, "ftdi_sim_bench: %s\n", what);
    std::exit(1);
}

void BM_SimFifoRead(benchmark::State& state) {
    ferrant::test::FakeClock clock;
    std::string text = "unit 1\nreg 5 2\nreg 37 3\nrssi 1000 2000 3000\nnoise " +
                       std::to_string(state.range(0)) + "\n";
    std::string error;
    if (!ftdi::sim::install(text, &error)) fail(error.c_str());
    ftdi::FT_HANDLE h = nullptr;
    if (ftdi::FT_OpenEx("1A", ftdi::FT_OPEN_BY_SERIAL_NUMBER, &h) != ftdi::FT_OK ||
        ftdi::FT_SetTimeouts(h, 1000, 1000) != ftdi::FT_OK ||
        ftdi::FT_SetBitMode(h, 0xFF, ftdi::FT_BITMODE_SYNC_FIFO) != ftdi::FT_OK)
        fail("cannot open the simulated unit");
    std::vector<uint8_t> buffer(kChunk);
    uint8_t prime[3] = {0x80};
    uint32_t primed = 0;
    // The FIFO starts filling with this first command, which finds it empty.
    if (ftdi::FT_Write(h, prime, 1, &primed) != ftdi::FT_OK ||
        ftdi::FT_Read(h, prime, 3, &primed) != ftdi::FT_OK || primed != 3)
        fail("FIFO command failed");
    uint64_t bytes = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        clock.advance_ms(100);
        uint8_t command = 0x80;
        uint8_t count[2];
        uint32_t n = 0;
        if (ftdi::FT_Write(h, &command, 1, &n) != ftdi::FT_OK ||
            ftdi::FT_Read(h, count, 2, &n) != ftdi::FT_OK || n != 2)
            fail("FIFO command failed");
        uint32_t left = (count[0] | (count[1] << 8)) * 1024u;
        if (left == 0) fail("the FIFO stayed empty");
        while (left > 0) {
            uint32_t chunk = std::min(left, kChunk);
            if (ftdi::FT_Read(h, buffer.data(), chunk, &n) != ftdi::FT_OK || n != chunk)
                fail("short FIFO read");
            benchmark::DoNotOptimize(buffer.data());
            left -= chunk;
            bytes += chunk;
        }
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    ftdi::FT_Close(h);
    std::string ignored;
    ftdi::select_backend("", &ignored);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    if (bytes > 0)
        state.counters["x_memcpy"] =
            took.count() / static_cast<double>(bytes) / memcpy_seconds_per_byte();
}
BENCHMARK(BM_SimFifoRead)
    ->ArgName("noise")
    ->Arg(0)
    ->Arg(16)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
