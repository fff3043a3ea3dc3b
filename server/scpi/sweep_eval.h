// Sweep evaluation of a finished trigger record: every sample corrected at the frequency
// of its step with its own probe mode and temperature, and per step the means over the
// averaging window. The text queries and both binary forms build on it. Everything here
// runs under the list lock (the scratch correction and the per-sample arrays are shared)
// and with the unit's trigLock held (the record's getters and the sweep settings).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

struct vexa_t;
struct lut_t;
struct corr_t;
struct command_shared_t;

// Corrects samples through the scratch correction, keeping the table of each exact
// (mode, frequency, temperature) it met, so a sweep computes one table per distinct step
// and not one per sample.
class sweep_corrector_t {
  public:
    sweep_corrector_t(corr_t& corr, int serial, uint8_t useExtCal)
        : corr_(corr), serial_(serial), ext_(useExtCal) {}
    // The table that converts a sample of `mode` at `frequency` and `adcTemp`; null when
    // the probe has no calibration, the frequency is outside the selected range or the
    // interpolation is not valid.
    const lut_t* table(int mode, double frequency, double adcTemp);

  private:
    using key_t = std::tuple<int, double, double>;
    corr_t& corr_;
    int serial_;
    uint8_t ext_;
    std::map<key_t, std::shared_ptr<const lut_t>> tables_;
};

// One unit's record as the sweep sees it: sizes, settings and the per-sample arrays.
struct sweep_view_t {
    vexa_t& unit;
    uint32_t samples;
    uint32_t tStep, tBegin, tEnd;
    const std::vector<double>& freqs;   // one per step, not empty
    const std::vector<float>& temps;    // per sample
    const std::vector<int32_t>& modes;  // per sample

    uint32_t steps() const { return static_cast<uint32_t>(freqs.size()); }
    // The frequency of the step that holds sample `s`; samples past the last complete
    // step belong to it.
    double frequency_of(uint64_t s) const;
    // The middle sample of step `i`'s window, in unsigned 32-bit arithmetic.
    uint32_t middle(uint32_t i) const { return tBegin + i * tStep + ((tEnd - tBegin) >> 1); }
    // Raw code of `axis` of sample `s`.
    uint16_t code(int axis, uint64_t s) const;
};

// Fills the process-wide per-sample temperature and mode arrays for `unit`'s record;
// false (logged) when they cannot be had.
bool build_sweep_sample_arrays(command_shared_t& shared, vexa_t& unit);
// The view of `unit`'s record after the arrays were built. Caller holds trigLock.
sweep_view_t sweep_view(command_shared_t& shared, vexa_t& unit);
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
