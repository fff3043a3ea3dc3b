// The calls of the FIFO parser into the statistics, which build on the parsed stream.
// The owner
// installs its function into `fifoHooks` at start, before any acquisition thread runs;
// a null entry means that the feature is not there and the parser goes on without it.
// The parser calls every hook on the unit's acquisition thread inside its pass, with
// the unit's trigLock and valueLock held.
#pragma once

#include <cstdint>
#include <span>

struct vexa_t;
struct lut_t;

// The filtered RSSI codes of one processed triple, X, Y, Z, each 0 to 0x3FFF.
using rssi_codes_t = std::span<const uint16_t, 3>;

struct fifo_hooks_t {
    // Installed by the statistics; called with the unit's statLock held as well.
    // Signals 1 start, 2 snapshot, 3 stop.
    void (*statSignal)(vexa_t& vexa, int code) = nullptr;
    // The probe is lost: stops as signal 3 does, the final snapshot with 0.5-dB bins.
    // True when statistics were collecting.
    bool (*statAbort)(vexa_t& vexa) = nullptr;
    // Each processed triple while the active table is valid; files it when collecting.
    void (*statAddTriple)(vexa_t& vexa, const lut_t& lut, rssi_codes_t codes) = nullptr;

    // Called by the correction update with the unit's trigLock, valueLock and statLock
    // held: no valid table is left, collecting ends without a final snapshot.
    void (*statEnd)(vexa_t& vexa) = nullptr;
};

extern fifo_hooks_t fifoHooks;
