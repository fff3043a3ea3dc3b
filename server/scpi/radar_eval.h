// Radar analysis of a finished trigger record: the impulses of one axis, runs of
// consecutive samples whose field strength lies above a threshold, each with its first
// sample, its length and the mean of the samples it keeps. The threshold is the one a
// query gives, the unit's fixed one, or the middle between the record's extremes on the
// axis. The RADar queries, the radar binary record and the radar chunk of request "2"
// build on it. Everything here reads the record through its view (taken under the unit's
// trigLock) and the radar settings, which only commands change, from its unit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct trig_record_t;

// The result of a detection whose impulse list could not grow.
constexpr int64_t kRadarOutOfMemory = -5;

struct radar_impulse_t {
    int64_t start;   // first sample of the run in the record, also when trimmed
    int64_t length;  // samples kept
    double value;    // mean field strength of the kept samples, V/m
};

// The threshold in effect on `axis`: `given` rounded to float; else the fixed threshold
// while automatic is off; else the middle of the smallest and largest finite sample of
// the record, rounded to float (NaN for a record without one).
double SCPI_RadarThresholdValue(trig_record_t& record, int axis, std::optional<double> given);

// Fills `impulses` with the impulses of `axis` in the record, in the order of their
// start; in probe modes 4 to 7 no impulse spans a change of the frame parity. With
// `trim` the samples at a rising or falling edge are left out of a run (a run cut by a
// segment's start or end has no edge there). The count, or kRadarOutOfMemory (logged,
// list empty).
int64_t SCPI_RadarImpulseValues(trig_record_t& record, std::vector<radar_impulse_t>& impulses,
                                int axis, std::optional<double> given, bool trim);

// The mean of the impulses' values; NaN when there is none.
double radar_mean(std::span<const radar_impulse_t> impulses);

// X, Y, Z and magnitude as the binary records give them: the unit's threshold rule and
// trim setting; an axis the mode does not measure has threshold NaN and no impulses.
struct radar_axes_t {
    std::array<double, 4> threshold{};
    std::array<std::vector<radar_impulse_t>, 4> impulses;
};
// False when a detection ran out of memory.
bool radar_all_axes(trig_record_t& record, radar_axes_t& out);
