// Costs of the radar analysis of a finished record of 80000 samples with 1000 impulses
// on X (and so on the magnitude) in-process: :RADar:COUnt:ALL? and the radar binary
// record (:RADar:BINary?), each timed in the same run beside :TRIGger:ALL?, which reads
// the record once per axis for its means ("x_means" is the radar time as a multiple of
// it). Automatic thresholds make the analysis read the record twice per axis; both
// should stay within 10 ms. Replies go to /dev/null.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "server/link/regdefs.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "tests/support/command_capture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/quiet_stdout.h"
#include "tests/support/trigger_record.h"

namespace {

constexpr int kSamples = 80000;
constexpr int kPeriod = kSamples / 1000;  // one impulse of 20 samples every 80

struct Unit {
    Unit() {
        auto unit = std::make_unique<vexa_t>();
        unit->ciSerial = 1;
        Vexa_MemInit(*unit, &list.debugFlags, true);
        Vexa_setRegisterValue(*unit, regdef::TOEN, 1);
        ferrant::test::DoneRecord(kSamples)
            .rssi([](int64_t i) {
                const auto x = static_cast<uint16_t>(i % kPeriod < 20 ? 5000 : 1000);
                return std::array<uint16_t, 3>{x, 2000, 3000};
            })
            .apply(*unit);
        list.dev.push_back(std::move(unit));
        list.selected = 0;
        ferrant::test::bind_server_contexts(list);
    }
    ~Unit() {
        for (auto& unit : list.dev) Vexa_Cleanup(*unit);
        init_tcp_com_VexaList_structure(nullptr);
    }
    vexa_list_t list;
};

double timed(const char* command) {
    const auto start = std::chrono::steady_clock::now();
    scpi::Parse(scpi_context_terminal, command);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void against_means(benchmark::State& state, const char* query) {
    ferrant::test::FakeClock clock;
    ferrant::test::QuietStdout quiet;
    Unit unit;
    double radar = 0, means = 0;
    for (auto _ : state) {
        means += timed(":TRIG:ALL?");
        const double took = timed(query);
        radar += took;
        state.SetIterationTime(took);
    }
    state.counters["x_means"] = radar / means;
}

void BM_CountAll(benchmark::State& state) {
    against_means(state, ":RAD:COU:ALL?");
}

void BM_BinaryRecord(benchmark::State& state) {
    against_means(state, ":RAD:BIN?");
}

}  // namespace

BENCHMARK(BM_CountAll)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryRecord)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
