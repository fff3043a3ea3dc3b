// The cost of :MProbe:CDF:bin? over 8 units of 24k bins each: the combined density of
// their 0.005-dB histograms, its cumulative curves and the record, built in-process
// (the reply goes to /dev/null). Once with statistics the units have computed already,
// once with new data in every unit; the baseline in the same run is a plain sum of the
// same counts into one array ("x_sum").
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "server/calibration/statistics.h"
#include "server/link/regdefs.h"
#include "server/link/vexa.h"
#include "tests/support/command_capture.h"
#include "tests/support/quiet_stdout.h"
#include "tests/support/synthetic_lut.h"

namespace {

constexpr int kUnits = 8;
constexpr int kBins = 24000;

// Listed units with a table and a last histogram of kBins bins, each a little shifted.
struct Units {
    Units() {
        for (int k = 0; k < kUnits; ++k) {
            auto unit = std::make_unique<vexa_t>();
            vexa_t& u = *unit;
            u.ciSerial = 100 + k;
            u.debugFlags = &list.debugFlags;
            u.virt = std::make_unique<virt_t>();
            Vexa_setRegisterValue(u, regdef::TOEN, 1);
            u.actMode = 0;
            ferrant::test::push_newest_lut(u.corr, ferrant::test::synthetic_lut(0, 1e8, 0));
            histInit(u.stat.histLast, kDbBinWidth);
            for (int b = 0; b < kBins; ++b) {
                for (int ch = 0; ch < kHistChannels; ++ch) {
                    addPointToHist(u, ch, u.stat.histLast, b - kBins / 2 + 50 * k,
                                   1 + (b * (ch + 3)) % 11);
                }
            }
            u.stat.histLast.complete = 1;
            list.dev.push_back(std::move(unit));
        }
        ferrant::test::bind_server_contexts(list);
    }
    ~Units() { init_tcp_com_VexaList_structure(nullptr); }
    void renew() {
        for (auto& u : list.dev) {
            std::lock_guard stat(u->statLock);
            u->stat.histLast.complete = 1;
        }
    }
    vexa_list_t list;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The record per iteration, timed, beside the plain sum of every unit's counts.
void cdf_record(benchmark::State& state, bool newData) {
    Units units;
    std::vector<std::array<double, kHistChannels>> sum(kBins + 50 * kUnits);
    double built = 0;
    double summed = 0;
    ferrant::test::QuietStdout quiet;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < kUnits; ++k) {
            const hist_t& h = units.list.dev[k]->stat.histLast;
            for (uint32_t j = 0; j < h.size; ++j) {
                for (int ch = 0; ch < kHistChannels; ++ch) {
                    sum[j + 50 * k][ch] += static_cast<double>(h.at(j)[ch]);
                }
            }
        }
        benchmark::DoNotOptimize(sum.data());
        summed += seconds_since(start);
        if (newData) units.renew();
        start = std::chrono::steady_clock::now();
        scpi::Parse(scpi_context_terminal, ":MProbe:CDF:bin? 0.5,0,0\n");
        const double took = seconds_since(start);
        state.SetIterationTime(took);
        built += took;
    }
    state.counters["x_sum"] = built / summed;
}

void BM_CdfRecord(benchmark::State& state) {
    cdf_record(state, false);
}
BENCHMARK(BM_CdfRecord)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CdfRecordNewData(benchmark::State& state) {
    cdf_record(state, true);
}
BENCHMARK(BM_CdfRecordNewData)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
