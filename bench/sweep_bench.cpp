// Costs of the sweep evaluation of a finished record of 100000 samples in-process, with
// the model calibration of the probe: WEfield:ALL? and [Efield]:ALL? in FIXED mode
// (100 steps of 1000 samples) timed in the same run beside a LIST of three frequencies
// at TStep 100 and a sweep of TStep 1, reported as ratios to FIXED ("x_fixed"), which
// the cache of conversion tables keeps small; and request "3" for four units against a
// memcpy of the same number of bytes ("x_memcpy"). Replies go to /dev/null.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/link/regdefs.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "server/scpi/binary.h"
#include "tests/support/command_capture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/model_calibration.h"
#include "tests/support/quiet_stdout.h"
#include "tests/support/trigger_record.h"

namespace {

constexpr int kSamples = 100000;
constexpr double kProbeAdc = 2344;

// Units with finished records of probe 1 and the probe's calibration loaded.
struct Units {
    Units(int count, int samples) {
        for (int k = 0; k < count; ++k) {
            auto unit = std::make_unique<vexa_t>();
            unit->ciSerial = 100 + k;
            Vexa_MemInit(*unit, &list.debugFlags, true);
            Vexa_setRegisterValue(*unit, regdef::TOEN, 1);
            unit->fpSerial = 1;
            unit->corrList = &list.corrList;
            ferrant::test::DoneRecord(samples)
                .rssi([](int64_t s) {
                    return std::array<uint16_t, 3>{static_cast<uint16_t>(4500 + s % 1000), 5200,
                                                   5400};
                })
                .segment({samples - 1, 1e8, kProbeAdc, 0})
                .apply(*unit);
            list.dev.push_back(std::move(unit));
        }
        ferrant::test::bind_server_contexts(list);
        run(":SW:TSTEP 1000,0");  // the list follows the records' length
    }
    ~Units() {
        for (auto& unit : list.dev) Vexa_Cleanup(*unit);
        init_tcp_com_VexaList_structure(nullptr);
    }
    static void run(const std::string& command) { scpi::Parse(scpi_context_terminal, command); }

    vexa_list_t list;
    ferrant::test::ModelCalibration calibration{
        list, ferrant::test::default_cal_set(1, ferrant::test::ExtForm::None)};
};

double timed(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    Units::run(command);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr const char* kFixed = ":SW:MOD FIXED;:SW:TBEGIN 500;:SW:TEND 899;:SW:TSTEP 1000";
constexpr const char* kList3 =
    ":SW:MOD LIST;:SW:LIST:CL;:SW:LIST:ADD 1e8;:SW:LIST:ADD 2e8;:SW:LIST:ADD 3e8;"
    ":SW:TBEGIN 0;:SW:TEND 99;:SW:TSTEP 100";
constexpr const char* kStep1 = ":SW:MOD FIXED;:SW:TBEGIN 0;:SW:TEND 0;:SW:TSTEP 1";

// One query per iteration in each of the three settings; the FIXED time is the
// iteration's time, the others are ratios to it.
void against_fixed(benchmark::State& state, const std::string& query) {
    ferrant::test::FakeClock clock;
    ferrant::test::QuietStdout quiet;
    Units units(1, kSamples);
    double fixed = 0, list3 = 0, step1 = 0;
    for (auto _ : state) {
        Units::run(kFixed);
        const double f = timed(query);
        fixed += f;
        Units::run(kList3);
        list3 += timed(query);
        Units::run(kStep1);
        step1 += timed(query);
        state.SetIterationTime(f);
    }
    state.counters["list3_x_fixed"] = list3 / fixed;
    state.counters["tstep1_x_fixed"] = step1 / fixed;
}

void BM_WaveformAll(benchmark::State& state) {
    against_fixed(state, ":SW:WE:ALL?");
}

void BM_EfieldAll(benchmark::State& state) {
    against_fixed(state, ":SW:ALL?");
}

// Request "3" for four units of 10000 samples (10 steps), beside a memcpy of its bytes.
void BM_Request3(benchmark::State& state) {
    ferrant::test::FakeClock clock;
    ferrant::test::QuietStdout quiet;
    constexpr int kUnits = 4;
    constexpr int kRecord = 10000;
    Units units(kUnits, kRecord);
    const size_t bytes = 4 + kUnits * (12 + 40 * 10 + 16 * size_t{kRecord});
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    double built = 0, copied = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
        copied += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        SCPI_Parse_Binary(scpi_context_terminal, '3');
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        built += took;
        state.SetIterationTime(took);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["x_memcpy"] = built / copied;
}

}  // namespace

BENCHMARK(BM_WaveformAll)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EfieldAll)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Request3)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
