// The EP602 emulator on a virtual unit's acquisition thread, in real time. BM_ReplyDelay
// is the time from a request's '*' to its reply ("delay_ms", expected 1000 ± 20), and
// "x_pty" that time as a multiple of a bare pseudo-terminal round trip measured in the
// same run (BM_PtyRoundTrip). BM_PassGap is the longest gap between two acquisition
// passes while a client keeps sending requests ("max_gap_ms", expected at most 150),
// against the same unit without requests ("idle_gap_ms").
#include <benchmark/benchmark.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "server/link/discovery.h"
#include "server/link/regdefs.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "server/scpi/command_shared.h"
#include "server/scpi/list_access.h"
#include "server/scpi/scpi-def.h"
#include "tests/support/pty.h"
#include "tests/support/server_process.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A virtual unit in mode 1 with its laser on and the client's end of its EP602 port.
class EmulatedUnit {
  public:
    EmulatedUnit() {
        init_tcp_com_VexaList_structure(&list_);
        scpi_init_contexts(shared_);
        list_.savePath = dir_.path().string();
        list_.comPort = "10";
        std::lock_guard lock(list_.listLock);
        auto unit = std::make_unique<vexa_t>();
        unit->ciSerial = 7;
        unit_ = unit.get();
        if (InitNewVexaDevice(list_, *unit, true, 0) != 1 ||
            ReallocListAndSortNewCi(list_, std::move(unit), true) != 1)
            unit_ = nullptr;
    }
    ~EmulatedUnit() {
        {
            std::lock_guard lock(list_.listLock);
            VexaCloseAll(list_);
        }
        init_tcp_com_VexaList_structure(nullptr);
    }
    EmulatedUnit(const EmulatedUnit&) = delete;
    EmulatedUnit& operator=(const EmulatedUnit&) = delete;

    // Switches to mode 1 and opens the port once it is there; false on failure.
    bool start() {
        if (unit_ == nullptr) return false;
        Vexa_setRegisterValue(*unit_, regdef::MOD, 1);
        Vexa_setRegisterValue(*unit_, regdef::POWER_CTRL, 1);
        const std::filesystem::path link = dir_.path() / "COM10";
        const Clock::time_point start = Clock::now();
        while (!std::filesystem::is_symlink(link)) {
            if (seconds_since(start) > 20) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        port_ = ferrant::test::open_terminal(link.string(), true);
        return port_.is_open();
    }

    // Monotonic ns of the unit's last fill: every acquisition pass with the laser ready
    // moves it.
    int64_t last_fill() {
        std::lock_guard lock(unit_->linkLock);
        return unit_->virt->lastFill;
    }

    const ferrant::test::TerminalEnd& port() const { return port_; }

  private:
    ferrant::test::TempDir dir_;
    vexa_list_t list_;
    command_shared_t shared_{list_};
    vexa_t* unit_ = nullptr;
    ferrant::test::TerminalEnd port_;
};

// Round trip of one byte through a raw pseudo-terminal, the baseline of the delay.
double pty_round_trip() {
    ferrant::test::Pty pty;
    termios raw = pty.slave.mode();
    cfmakeraw(&raw);
    tcsetattr(pty.slave.fd(), TCSANOW, &raw);
    const Clock::time_point start = Clock::now();
    pty.slave.write("e");
    pty.master.read(1, 1000);
    return seconds_since(start);
}

double baselineSeconds = 0;

void BM_PtyRoundTrip(benchmark::State& state) {
    double total = 0;
    for (auto _ : state) {
        const double took = pty_round_trip();
        state.SetIterationTime(took);
        total += took;
    }
    baselineSeconds = total / static_cast<double>(state.iterations());
}

void BM_ReplyDelay(benchmark::State& state) {
    EmulatedUnit unit;
    if (!unit.start()) {
        state.SkipWithError("the emulator did not start");
        return;
    }
    double total = 0;
    double worst = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        unit.port().write("#00e*");
        if (unit.port().read(1, 3000) != "e") {
            state.SkipWithError("no reply");
            return;
        }
        const double took = seconds_since(start);
        state.SetIterationTime(took);
        total += took;
        worst = std::max(worst, std::abs(took - 1.0));
    }
    const double mean = total / static_cast<double>(state.iterations());
    state.counters["delay_ms"] = mean * 1e3;
    state.counters["worst_off_ms"] = worst * 1e3;
    if (baselineSeconds > 0) state.counters["x_pty"] = mean / baselineSeconds;
}

// The longest gap between passes over `seconds`, with a request every 20 ms when
// `requests`.
double longest_gap(EmulatedUnit& unit, double seconds, bool requests) {
    std::atomic<bool> done{false};
    std::thread client([&] {
        while (requests && !done.load()) {
            unit.port().write("#00?A*");
            unit.port().read_some(20);
        }
    });
    int64_t last = unit.last_fill();
    Clock::time_point lastSeen = Clock::now();
    double gap = 0;
    const Clock::time_point start = Clock::now();
    while (seconds_since(start) < seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int64_t now = unit.last_fill();
        if (now == last) continue;
        gap = std::max(gap, seconds_since(lastSeen));
        last = now;
        lastSeen = Clock::now();
    }
    gap = std::max(gap, seconds_since(lastSeen));
    done = true;
    client.join();
    return gap;
}

void BM_PassGap(benchmark::State& state) {
    EmulatedUnit unit;
    if (!unit.start()) {
        state.SkipWithError("the emulator did not start");
        return;
    }
    longest_gap(unit, 1.0, false);  // the probe settles after it came on-line
    const double idle = longest_gap(unit, 2.0, false);
    double worst = 0;
    for (auto _ : state) {
        const double gap = longest_gap(unit, 3.0, true);
        state.SetIterationTime(gap);
        worst = std::max(worst, gap);
    }
    state.counters["max_gap_ms"] = worst * 1e3;
    state.counters["idle_gap_ms"] = idle * 1e3;
}

BENCHMARK(BM_PtyRoundTrip)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(200);
BENCHMARK(BM_ReplyDelay)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_PassGap)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
