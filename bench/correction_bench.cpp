// The correction's costs: one full look-up-table recomputation, the cache-hit path of a
// unit's correction update (the acquisition thread's every temperature word), and
// loading a calibration store of 10 probes x 8 modes x 50 frequencies.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>

#include "server/calibration/cal_store.h"
#include "server/calibration/interpolation.h"
#include "server/link/correction_update.h"
#include "server/link/vexa_list.h"
#include "tests/support/cal_set.h"
#include "tests/support/server_process.h"

namespace {

using namespace ferrant::test;

// The log printer writes to standard error; the box of every load would drown the
// figures.
class QuietStderr {
  public:
    // Redirects at descriptor level, so output is dropped however it reaches descriptor 2. The
    // duplicate in saved_ keeps the old target open for the destructor; the /dev/null descriptor
    // can be closed at once because descriptor 2 now refers to the same open file.
    QuietStderr() : saved_(dup(2)) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    ~QuietStderr() {
        dup2(saved_, 2);
        close(saved_);
    }
    // A copy would restore and close the same saved_ descriptor a second time.
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

  private:
    int saved_;
};

// Builds one probe's calibration from generated texts held in memory, with the files put in name
// order first. The address of flags is handed on, so callers declare flags before the result.
std::unique_ptr<cal_data_t> data_of(const CalSetSpec& s, const std::atomic<int>& flags) {
    cal_file_list_t list;
    list.serial = s.serial;
    list.modes = s.modes;
    for (const CalFile& f : make_cal_set(s)) list.files.push_back({f.name, f.text});
    std::sort(list.files.begin(), list.files.end(),
              [](const cal_file_t& a, const cal_file_t& b) { return a.name < b.name; });
    QuietStderr quiet;
    return correctionLoadModes(s.serial, list, &flags);
}

void BM_CorrectionInterpolate(benchmark::State& state) {
    const std::atomic<int> flags{0};
    const auto data = data_of(default_cal_set(1, ExtForm::Multi), flags);
    corr_t c;
    correctionInit(c, &flags, 0);
    // c gets a bare pointer while data keeps ownership; data is declared first and so is destroyed
    // after c.
    correctionAttach(c, 1, data.get(), -1);
    correctionSetMode(c, 1, 0, 1e8, 1);
    // Every pass a frequency change, so every pass computes a whole table.
    double f = 1e8;
    for (auto _ : state) {
        // The set-up used 1e8, so the first timed pass already changes to 2e9, the second goes
        // back to 1e8, and so on.
        f = f == 1e8 ? 2e9 : 1e8;
        benchmark::DoNotOptimize(correctionInterpolate(c, f, 2200, 1));
    }
}
BENCHMARK(BM_CorrectionInterpolate)->Unit(benchmark::kMillisecond);

void BM_UpdateCorrectionDataCacheHit(benchmark::State& state) {
    std::atomic<int> flags{0};
    corr_list_t store;
    store.calData.push_back(data_of(default_cal_set(1, ExtForm::Multi), flags));
    vexa_t unit;
    unit.ciSerial = 1;
    Vexa_MemInit(unit, &flags, true);
    unit.corrList = &store;
    unit.fpSerial = 1;
    unit.adcTemp = 2200;
    // Both locks are taken once and held through the loop, which keeps locking out of the measured
    // time.
    std::lock_guard trig(unit.trigLock);
    std::lock_guard value(unit.valueLock);
    // This untimed call has the same arguments as the timed ones, so the loop finds its table
    // already there.
    updateCorrectionData(unit, 0, 1e8, 1);
    for (auto _ : state) {
        updateCorrectionData(unit, 0, 1e8, 1);
        benchmark::ClobberMemory();
    }
    state.counters["tables"] = static_cast<double>(unit.corr.lutCount());
}
BENCHMARK(BM_UpdateCorrectionDataCacheHit);

void BM_LoadStore(benchmark::State& state) {
    TempDir dir;
    for (int serial = 1; serial <= 10; ++serial) {
        CalSetSpec s = default_cal_set(serial, ExtForm::Multi);
        s.tfpFreqs.clear();
        // Spaces 50 frequencies evenly on a log scale: k = 0 gives 1e5 and k = 49 gives 1e5 * 6e4
        // = 6e9. The last is then assigned outright, since pow may round to slightly off 6e9.
        for (int k = 0; k < 50; ++k) s.tfpFreqs.push_back(1e5 * std::pow(6e4, k / 49.0));
        s.tfpFreqs.back() = 6e9;
        write_cal_folder(dir.path(), serial, make_cal_set(s), nullptr);
    }
    std::atomic<int> flags{0};
    const std::string path = dir.path().string();
    corr_list_t store;
    store.debugFlags = &flags;
    store.calPath = &path;
    QuietStderr quiet;
    // Every pass loads into the same store, so passes after the first start with the previous
    // load's contents.
    for (auto _ : state) loadCompleteCalibrationData(store);
    state.counters["probes"] = static_cast<double>(store.calData.size());
}
BENCHMARK(BM_LoadStore)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
