// Sweep evaluation of a finished trigger record: every sample corrected at the frequency
// of its step with its own probe mode and temperature, and per step the means over the
// averaging window. The text queries and both binary forms build on it. Everything here
// runs under the list lock (the scratch correction and the per-sample arrays are shared);
// the record is read through a view taken under the unit's trigLock, with the sweep
// settings and list copied beside it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "server/link/trigger.h"

struct vexa_t;
struct lut_t;
struct corr_t;
struct command_shared_t;

// Corrects samples through the scratch correction, keeping the tables of the last few
// exact (mode, frequency, temperature) it met: a sweep walks its record in order, so it
// computes about one table per step and not one per sample, and the kept tables stay a
// few whatever the list holds.
class sweep_corrector_t {
  public:
    sweep_corrector_t(corr_t& corr, int serial, uint8_t useExtCal)
        : corr_(corr), serial_(serial), ext_(useExtCal) {}
    // The table that converts a sample of `mode` at `frequency` and `adcTemp`; null when
    // the probe has no calibration, the frequency is outside the selected range or the
    // interpolation is not valid.
    const lut_t* table(int mode, double frequency, double adcTemp);

    // Tables kept at most.
    static constexpr size_t kKept = 16;

  private:
    using key_t = std::tuple<int, double, double>;
    struct entry_t {
        key_t key;
        std::shared_ptr<const lut_t> table;
        uint64_t used = 0;
    };
    corr_t& corr_;
    int serial_;
    uint8_t ext_;
    std::vector<entry_t> kept_;
    size_t last_ = 0;
    uint64_t uses_ = 0;
};

// One unit's record as the sweep sees it: the record's view, the sweep settings and list
// as they were when it was taken, and the per-sample arrays once they are built.
struct sweep_view_t {
    trig_record_t record;
    uint32_t samples = 0;
    uint32_t tStep = 0, tBegin = 0, tEnd = 0;
    std::vector<double> freqs;                    // one per step, not empty
    const std::vector<float>* temps = nullptr;    // per sample
    const std::vector<int32_t>* modes = nullptr;  // per sample

    const vexa_t& unit() const { return *record.unit; }
    uint32_t steps() const { return static_cast<uint32_t>(freqs.size()); }
    float temp(uint64_t s) const { return (*temps)[s]; }
    int32_t mode(uint64_t s) const { return (*modes)[s]; }
    // The frequency of the step that holds sample `s`; samples past the last complete
    // step belong to it.
    double frequency_of(uint64_t s) const;
    // The middle sample of step `i`'s window, in unsigned 32-bit arithmetic.
    uint32_t middle(uint32_t i) const { return tBegin + i * tStep + ((tEnd - tBegin) >> 1); }
    // Raw code of `axis` of sample `s`.
    uint16_t code(int axis, uint64_t s) const;
};

// Takes the unit's trigLock: the view of a DONE record whose list is not empty and
// whose steps lie inside it; none otherwise, or when the list cannot be copied (logged).
std::optional<sweep_view_t> sweep_record(vexa_t& unit);
// Fills the process-wide per-sample temperature and mode arrays for the view's record
// and points the view at them; false (logged) when they cannot be had.
bool build_sweep_sample_arrays(command_shared_t& shared, sweep_view_t& view);
// Resets the scratch correction for the unit's probe and returns a corrector on it.
sweep_corrector_t sweep_corrector(command_shared_t& shared, vexa_t& unit);

// The corrected X, Y, Z and magnitude of a code triple through `lut`.
std::array<float, 4> corrected(const lut_t& lut, const std::array<uint16_t, 3>& codes);

// Which binary form a chunk is built for.
enum class SweepForm { Query, Request };

// The per-step and per-sample values of both binary forms: the seven step rows (means
// X, Y, Z, magnitude, raw X, Y, Z) and, when wanted, the four sample rows.
struct sweep_rows_t {
    std::vector<uint32_t> middle;
    std::vector<double> freq;
    std::array<std::vector<float>, 7> step;
    std::array<std::vector<float>, 4> sample;
};

sweep_rows_t evaluate_sweep_rows(const sweep_view_t& view, sweep_corrector_t& corrector,
                                 SweepForm form, bool withSamples);
