// Simulation of a unit without hardware. A virtual unit's link answers from this
// record: the laser start-up, constant RSSI, noise, periodic pulses and sample lists per
// axis, the slow channels, the level and software trigger and the statistics snapshot
// code, synthesised as FIFO words into the unit's receive ring.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

struct vexa_t;

// Settings and running state of a virtual unit; every field is guarded by the unit's
// linkLock.
struct virt_t {
    // Monotonic nanoseconds (platform clock) of the last fill or laser event.
    int64_t lastFill = 0;
    int32_t lfsr = 703710;
    int32_t probeSerial = 1;
    int16_t noise[3] = {};
    uint16_t revision = 0;
    uint16_t cw[3] = {};
    uint16_t prev[3] = {};
    // The lists hold max(listLen, 1) samples; an empty list plays one 0 sample.
    int32_t listLen = 0;
    std::vector<int16_t> rfield[3] = {{0}, {0}, {0}};
    int32_t listPos = 0;
    int32_t accelCode[3] = {};
    double tempCode = 2344.0;
    int16_t voltageCode = 2460;
    int32_t periodCount = 0;
    int32_t pulseCount = 0;
    int16_t pulseAmp[3] = {};
    int32_t pulseOn = 0;
    int32_t pulsePeriod = 0;
    int32_t subMode = 0;
};

// One step of the noise generator; returns the new state.
int32_t getRandom(virt_t& virt);

// The pulse of the current sample per axis, zero outside a pulse.
std::array<int16_t, 3> computePulseSignal(virt_t& virt);

// Synthesises n sample triples with the control and slow-channel words due into
// `usbFifo`; returns the bytes queued in the ring. No more triples are made than the
// ring has room for; the rest are dropped with a log line. Caller holds linkLock.
int buildVirtFifo(vexa_t& vexa, uint64_t n);

// The read steps of a virtual unit's link (linkLock is taken inside).
// Burst read: the revision and probe serial appear in the mirror, which is fresh.
void virtReadBurst(vexa_t& vexa);
// FIFO read: laser off, laser start-up (LOWSIG after 1 s, TOEN after 2 s from
// `lastFill`), or, with the laser ready, waits until 1 ms has passed since the last
// fill and synthesises the samples of the time passed. Returns the bytes queued.
int virtReadFifo(vexa_t& vexa);
