// The longest gap between two acquisition passes of a unit (simulated triples parsed
// under the unit's locks, as its acquisition thread does) while a query analyses the
// unit's finished record, against the same unit idle for as long, in the same run: a
// pulse-power snapshot of 10^6 samples (:RP:TH:X? with REL, the snapshot built anew for
// each query) and a FIXED sweep evaluation of 100000 samples (:SW:WE:ALL?). Counters:
// "idle_gap_ms", "busy_gap_ms" and "extra_gap_ms" (busy less idle, to stay within 2 ms).
// Replies go to /dev/null.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/link/fifo_parser.h"
#include "server/link/regdefs.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "server/link/virtual_unit.h"
#include "tests/support/command_capture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/model_calibration.h"
#include "tests/support/quiet_stdout.h"
#include "tests/support/trigger_record.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr double kProbeAdc = 2344;

// One virtual unit of probe 1 with the probe's calibration and a finished record of
// `samples` samples.
struct Unit {
    explicit Unit(int samples) {
        auto u = std::make_unique<vexa_t>();
        u->ciSerial = 1;
        Vexa_MemInit(*u, &list.debugFlags, true);
        Vexa_setRegisterValue(*u, regdef::TOEN, 1);
        u->fpSerial = 1;
        u->corrList = &list.corrList;
        list.dev.push_back(std::move(u));
        list.selected = 0;
        ferrant::test::bind_server_contexts(list);
        ferrant::test::DoneRecord(samples)
            .rssi([](int64_t s) {
                const auto c = static_cast<uint16_t>(s % 2000 < 200 ? 9000 + s % 7 : 4500 + s % 13);
                return std::array<uint16_t, 3>{c, 5200, 5400};
            })
            .segment({samples - 1, 1e8, kProbeAdc, 0})
            .apply(v());
        scpi::Parse(scpi_context_terminal, ":SW:MOD FIXED;:SW:TB 500;:SW:TE 899;:SW:TSTEP 1000");
        scpi::Parse(scpi_context_terminal, ":RP:THM REL");
    }
    ~Unit() {
        for (auto& u : list.dev) Vexa_Cleanup(*u);
        init_tcp_com_VexaList_structure(nullptr);
    }
    vexa_t& v() { return *list.dev.front(); }

    vexa_list_t list;
    ferrant::test::ModelCalibration calibration{
        list, ferrant::test::default_cal_set(1, ferrant::test::ExtForm::None)};
};

// The unit's acquisition: pass after pass, 200 fresh triples parsed, and the longest
// time from the end of one pass to the end of the next.
class Acquisition {
  public:
    explicit Acquisition(vexa_t& v) : v_(v), thread_([this] { run(); }) {}
    ~Acquisition() {
        stop_ = true;
        thread_.join();
    }
    // The longest gap since the last call, in ms, once two more passes have ended (so a
    // pass held up until now counts).
    double take_longest_ms() {
        const int64_t until = passes_.load() + 2;
        while (passes_.load() < until) std::this_thread::yield();
        return longest_ns_.exchange(0) / 1e6;
    }

  private:
    void run() {
        auto last = clock_type::now();
        while (!stop_) {
            {
                std::lock_guard link(v_.linkLock);
                buildVirtFifo(v_, 200);
            }
            Vexa_ProcessFifo(v_);
            const auto now = clock_type::now();
            const int64_t gap =
                std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count();
            int64_t longest = longest_ns_.load();
            while (gap > longest && !longest_ns_.compare_exchange_weak(longest, gap)) {
            }
            last = now;
            ++passes_;
        }
    }
    vexa_t& v_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> longest_ns_{0};
    std::atomic<int64_t> passes_{0};
    std::thread thread_;
};

// Per iteration: the query once while the unit acquires, then the unit idle for as long.
void gap_while(benchmark::State& state, int samples, const std::string& query,
               const std::function<void(vexa_t&)>& before) {
    ferrant::test::FakeClock fake;
    ferrant::test::QuietStdout quiet;
    Unit unit(samples);
    Acquisition acquisition(unit.v());
    // The first query builds the per-sample arrays and the first tables.
    before(unit.v());
    scpi::Parse(scpi_context_terminal, query);
    double idle = 0, busy = 0;
    for (auto _ : state) {
        before(unit.v());
        acquisition.take_longest_ms();
        const auto start = clock_type::now();
        scpi::Parse(scpi_context_terminal, query);
        const auto took = clock_type::now() - start;
        busy = std::max(busy, acquisition.take_longest_ms());
        std::this_thread::sleep_for(took);
        idle = std::max(idle, acquisition.take_longest_ms());
        state.SetIterationTime(std::chrono::duration<double>(took).count());
    }
    state.counters["idle_gap_ms"] = idle;
    state.counters["busy_gap_ms"] = busy;
    state.counters["extra_gap_ms"] = busy - idle;
}

void BM_GapPulsePowerSnapshot(benchmark::State& state) {
    gap_while(state, 1'000'000, ":RP:TH:X?", [](vexa_t& v) { v.rpSnapCount = -1; });
}

void BM_GapSweepEvaluation(benchmark::State& state) {
    gap_while(state, 100'000, ":SW:WE:ALL?", [](vexa_t&) {});
}

}  // namespace

BENCHMARK(BM_GapPulsePowerSnapshot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_GapSweepEvaluation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

BENCHMARK_MAIN();
