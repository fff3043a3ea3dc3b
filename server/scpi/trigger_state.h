// What the waveform queries share with the TRIGger family: the wait for a record state
// and the arm step.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

struct vexa_t;
struct vexa_list_t;

// The wait limit in seconds as a monotonic deadline; NaN and negative limits count as 0,
// limits beyond the clock's range end with it. nullopt without a limit.
std::optional<int64_t> trigger_deadline(std::optional<double> seconds);

// Polls the unit's state in 1-ms steps, handing `trig` (the unit's trigLock, held) back
// during each sleep, until `ends` holds for it, the deadline passes or the exit request
// is set; at least one step. The last state read.
int trigger_wait(const vexa_list_t& list, vexa_t& unit, std::unique_lock<std::mutex>& trig,
                 int64_t deadline, bool (*ends)(int state));

// The arm step: an IDLE or DONE record goes to ARM and the unit is told to arm; a
// virtual unit, which never reports it, is ARMED at once. Caller holds trigLock.
void trigger_arm(vexa_t& unit);
