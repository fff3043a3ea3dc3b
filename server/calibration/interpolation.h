// Computing a probe's look-up table: the TFP sweeps interpolated to the current
// frequency and ADC temperature (and to the TEM temperature), the reference power of
// the TEM field, the inversion of the RSSI curve into the power of every code, the
// field strength relative to the reference field, the optional external dB correction,
// and each value's bin on the 0.005-dB grid. Also the table list's growth.
#pragma once

#include <cstdint>
#include <memory>

#include "server/calibration/correction.h"

// Builds a table for frequency `f`, ADC temperature `adcTemp` and external flag
// `extCal` on the selected blocks. 0 when a new table was computed, 1 when the newest
// one still applies (same frequency and flag, and the temperature within 8 counts or
// the last computation at most 1 s ago on the monotonic clock), -1 on failure.
int correctionInterpolate(corr_t& corr, double f, double adcTemp, uint8_t extCal);

// Makes room for the next table: a new one in front when the list is empty or keeps a
// history, else the front table is reset for reuse. Fatal when memory runs out.
void reallocLUTList(corr_t& corr);

// A new table with the header of "nothing computed yet". Fatal when memory runs out.
std::unique_ptr<lut_t> initNewLut();

// TEM RSSI of `axis` at any frequency, linear through the bracketing TEM entries.
double correctionRssiInterpolateE(const corr_t& corr, double f, int axis);

// The external dB correction of `axis` at frequency `f` for field strength `e`, from the
// active external entries: one entry alone, or linear in field strength between the
// nearest entries below and above `e`. 0 without active entries.
double correctionDBInterpolate(const corr_t& corr, double f, double e, int axis);

// The active external entries: those of the selected external mode whose frequency
// range holds `f`. 1, or -1 when the list cannot grow.
int corrSetActiveExtCalData(corr_t& corr, double f);
