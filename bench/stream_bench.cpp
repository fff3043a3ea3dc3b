// Stream recording. "Sustained": 8 units in mode 8 (one Y code per word, 2 MS/s each)
// parsed and recorded free running to tmpfs on one core; "x_realtime" is the samples
// per second handled as a multiple of the 8 units' data rate (above 1: sustained) and a
// recording that stopped (an overrun or a file error) fails the run. "FrameWrite": the
// time of the sample call that writes a frame (256 samples, under the trigger and value
// locks) to a folder on disk, the working directory; "p99_ms" is its 99th percentile.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/link/fifo_parser.h"
#include "server/link/regdefs.h"
#include "server/link/streaming.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fifo_words.h"
#include "tests/support/synthetic_lut.h"

namespace {

using ferrant::test::FifoWords;

constexpr int kUnits = 8;
constexpr size_t kBytes = 4u << 20;
constexpr double kUnitRate = 2e6;  // samples per second in mode 8

// A folder removed with its files.
struct Folder {
    explicit Folder(const std::filesystem::path& base)
        : path(base / ("ferrant-stream-bench-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
    std::string text = path.string();
};

std::unique_ptr<vexa_t> recording_unit(int serial, std::atomic<int>& debug,
                                       const std::string* folder, int mode) {
    auto unit = std::make_unique<vexa_t>();
    unit->ciSerial = serial;
    vexa_t& v = *unit;
    Vexa_MemInit(v, &debug, true);
    Vexa_setRegisterValue(v, regdef::TOEN, 1);
    Vexa_setRegisterValue(v, regdef::MOD, mode);
    v.savePath = folder;
    ferrant::test::push_newest_lut(v.corr, ferrant::test::synthetic_lut(mode, 1e8, 2000));
    v.corr.fpSerial = serial;
    v.stream.prefix = "bench" + std::to_string(serial);
    return unit;
}

std::vector<uint8_t> mode8_stream(int serial) {
    FifoWords words;
    int i = 0;
    while (words.words().size() * 2 < kBytes) {
        words.mode(8).temperature(2000);
        for (int t = 0; t < 1024; ++t, ++i) words.data(i & 0x3FFF, true);
        words.serial(serial);
    }
    std::vector<uint8_t> bytes = words.bytes();
    bytes.resize(kBytes);
    return bytes;
}

void BM_Sustained(benchmark::State& state) {
    ferrant::test::FakeClock clock;
    std::atomic<int> debug{0};
    Folder folder("/dev/shm");
    std::vector<std::unique_ptr<vexa_t>> units;
    std::vector<std::vector<uint8_t>> streams;
    for (int u = 0; u < kUnits; ++u) {
        units.push_back(recording_unit(100 + u, debug, &folder.text, 8));
        streams.push_back(mode8_stream(100 + u));
        // On-line first, so that every table record names the probe.
        vexa_t& v = *units.back();
        std::memcpy(v.usbFifo.get(), streams.back().data(), kBytes);
        v.usbFifoWpos = static_cast<int>(kBytes);
        Vexa_ProcessFifo(v);
        // No calibration data stands behind the synthetic table: a requested mode other
        // than the probe's keeps the parser from computing it again.
        Vexa_setRegisterValue(v, regdef::MOD, 0);
        ferrant::test::push_newest_lut(v.corr, ferrant::test::synthetic_lut(8, 1e8, 2000));
        streamStart(v);
    }
    uint64_t samples = 0;
    double seconds = 0;
    for (auto _ : state) {
        for (int u = 0; u < kUnits; ++u) {
            vexa_t& v = *units[u];
            std::memcpy(v.usbFifo.get(), streams[u].data(), kBytes);
            v.usbFifoRpos = 0;
            v.usbFifoWpos = static_cast<int>(kBytes);
        }
        const uint64_t before = units[0]->stream.progress;
        const auto start = std::chrono::steady_clock::now();
        for (auto& unit : units) Vexa_ProcessFifo(*unit);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(took);
        seconds += took;
        samples += (units[0]->stream.progress - before) * kUnits;
        // The files may not grow without end in tmpfs: a new pair every pass.
        for (auto& unit : units) {
            std::lock_guard trig(unit->trigLock);
            if (unit->stream.enabled == 0) {
                state.SkipWithError("a recording stopped");
                return;
            }
            resetStreaming(*unit);
            streamStart(*unit);
        }
        for (const auto& f : std::filesystem::directory_iterator(folder.path))
            std::filesystem::remove(f.path());
    }
    state.counters["x_realtime"] = samples / seconds / (kUnits * kUnitRate);
    for (auto& unit : units) Vexa_Cleanup(*unit);
}

void BM_FrameWrite(benchmark::State& state) {
    std::atomic<int> debug{0};
    Folder folder(std::filesystem::current_path());
    auto unit = recording_unit(200, debug, &folder.text, 0);
    vexa_t& v = *unit;
    v.fpSerial = 200;
    streamStart(v);
    std::vector<double> times;
    const std::array<uint16_t, 3> codes = {5000, 5100, 5200};
    for (auto _ : state) {
        std::lock_guard trig(v.trigLock);
        std::lock_guard value(v.valueLock);
        for (int i = 1; i < kStreamFrame; ++i) streamAddTriple(v, codes);
        const auto start = std::chrono::steady_clock::now();
        streamAddTriple(v, codes);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(took);
        times.push_back(took);
        if (v.stream.enabled == 0) {
            state.SkipWithError("the recording stopped");
            break;
        }
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) state.counters["p99_ms"] = times[times.size() * 99 / 100] * 1e3;
    resetStreaming(v);
    Vexa_Cleanup(v);
}

BENCHMARK(BM_Sustained)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FrameWrite)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
