// Pulse-power analysis of a finished trigger record: the field of a pulsed transmitter
// at a known distance, expressed as radiated power in dBm. Per axis a histogram snapshot
// of the record (kept until the next point completes) gives the detection threshold by
// one of three methods; the field, smoothed by a moving average, is searched for pulses
// above it that last at least the minimum time, optionally with their edge samples
// trimmed. Everything here runs under the list lock, which serialises the commands that
// set the analysis up and the snapshot that only these functions touch; the record is
// read through its view, taken under the unit's trigLock.
#pragma once

#include <cstdint>
#include <vector>

struct vexa_t;
struct trig_record_t;

// Threshold methods (`rpThMethod`).
constexpr int kRpowerAbs = 0;
constexpr int kRpowerRel = 1;
constexpr int kRpowerHist = 2;

// One pulse: its first record sample, its length in samples and the mean smoothed field
// strength (V/m) of the samples kept.
struct rpulse_t {
    int64_t start;
    int64_t length;
    double value;
};

// P(E) in dBm at distance `dist` and its inverse E(P) in V/m.
double rpower_of(double dist, double e);
double rpower_field(double dist, double p);

// Samples per second for times in probe `mode`: 500000 below mode 4 (also while it is
// unknown), 2000000 from mode 4 on.
double rpower_rate(int mode);
// The minimum pulse length Nmin of `mode`: `rpMinTime` * rate rounded up (a product
// within 1e-9 of an integer counts as that integer), at most INT32_MAX.
int32_t rpower_min_samples(const vexa_t& unit, int mode);
// Whether the record's mode lets `axis` be analysed: a record whose first segment table
// is valid and says mode 8 or above has only its Y axis. True without such a table.
bool check_axis_valid_for_mode(const trig_record_t& record, int axis);

// True when a usable snapshot of the DONE `record` of `unit` exists, building it when the
// record's point count moved on since the last one.
bool check_rpower_trigger_stat_snapshot_status(vexa_t& unit, trig_record_t& record);
// The automatic (HIST) threshold field strength of `axis` from the snapshot; 0 when the
// histogram has no valley next to its main peak.
float compute_rpower_auto_the(const vexa_t& unit, int axis);

// The moving average over `rpMavg` samples of one axis, fed with the samples of one
// segment in order from its first. Before the first sample the window holds copies of
// it; a sample that cannot be converted keeps the average NaN while it is inside.
struct rp_moving_average_t {
    int64_t window = 1;
    // 1 / window: a product where a division per sample would cost as much as the
    // sample's conversion; it differs from the quotient by at most one unit in the
    // last place.
    double scale = 1;
    double sum = 0;
    int64_t nans = 0;
    float first = 0;
    // The last `window` samples at their index modulo the ring's power-of-two size,
    // when the segment is at least as long as the window.
    std::vector<float> ring;
};
// Prepares `state` for a segment of `length` samples; false when the window's memory
// cannot be had.
bool rpower_moving_average_init(rp_moving_average_t& state, int64_t window, uint64_t length);
// The smoothed field strength at sample `i` of the segment that starts at `first`; the
// samples from `first` to `i` - 1 went through `state` before.
double compute_rpower_moving_average(trig_record_t& record, int axis, uint64_t first, uint64_t i,
                                     rp_moving_average_t& state);

// The threshold field strength of `axis` by the method in `rpThMethod`, with the
// threshold in dBm in `threshold`: ABS needs nothing, REL and HIST a usable snapshot.
// Not above 0 when the method finds none (an unknown method: 0 and NaN).
double rpower_threshold(const vexa_t& unit, int axis, float& threshold);
// The pulses of `axis` in order of start; the count (0 also after a failure, with
// `pulses` empty). `threshold` receives the threshold in dBm the method yields (NaN when
// the record's mode does not analyse the axis, negative infinity for a HIST threshold of
// 0). Needs a usable snapshot for REL and HIST. The settings are those of the record's unit.
int compute_rpulses(trig_record_t& record, std::vector<rpulse_t>& pulses, int axis,
                    float& threshold);

// What the replies derive from a pulse list: P of the mean value (summed in double, or
// in single precision as the binary record does), P of the largest value, and the duty
// (sum of the lengths over the record's sample count).
float rpower_average(const vexa_t& unit, const std::vector<rpulse_t>& pulses, bool singleSum);
float rpower_maximum(const vexa_t& unit, const std::vector<rpulse_t>& pulses);
double rpower_duty(const trig_record_t& record, const std::vector<rpulse_t>& pulses);
