// The FIFO word parser: turns the 16-bit words a unit delivers into the probe's
// identity and state, the slow channels, the filtered RSSI samples of the three axes,
// their field strength through the newest look-up table, and the RF and LF rings that
// triggered capture reads; it hands control codes and samples on to triggers,
// statistics and stream recording.
#pragma once

struct vexa_t;

// Probe samples per second of one axis in `mode`; 1.0 outside 0..11.
double modeSampleRate(int mode);

// First-order filter coefficient exp(-2*pi*f/rate) for corner frequency `f` (Hz) at
// the unit's current probe mode. Caller holds valueLock.
double eB1Calc(const vexa_t& vexa, double f);

// Parses every whole word between usbFifoRpos and usbFifoWpos; a trailing odd byte
// waits for the next read. Reads the laser state under regLock first, then holds
// trigLock and valueLock for the whole pass. Sleeps 100 ms when no whole word is queued.
// Called only by the unit's own acquisition thread.
void Vexa_ProcessFifo(vexa_t& vexa);

// Test-pattern check while FAKE_EN is 1: from one RF ring entry to the next, axis 0
// rises by 1, axis 1 by 3 and axis 2 by 5 (modulo 0x4000); every other step is logged.
// Takes trigLock.
void Vexa_CheckSawtooth(vexa_t& vexa);
