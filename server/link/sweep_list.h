// The sweep record of a unit and its effective frequency list: a sweep cuts one trigger
// record into steps of equal length, each with its own frequency. The record lives in
// the unit and is guarded by the unit's trigLock; the list is derived data, rebuilt
// whenever a setting it depends on changes and empty while the settings are unusable.
#pragma once

#include <cstdint>
#include <vector>

struct vexa_t;

// List modes of `swMode`.
constexpr int8_t kSweepFixed = 0;
constexpr int8_t kSweepLin = 1;
constexpr int8_t kSweepLog = 2;
constexpr int8_t kSweepList = 3;

struct sweep_t {
    uint32_t swTBegin = 500;  // first sample of the averaging window within a step
    uint32_t swTStep = 1000;  // samples per step
    uint32_t swTEnd = 899;    // last sample of the window, included
    int8_t swMode = kSweepFixed;
    double swBegin = 1e8;               // Hz, first frequency of LIN and LOG
    double swStep = 1.1;                // LIN increment in Hz, or LOG factor
    uint32_t swCount = 10;              // entries after which LIN and LOG start again
    std::vector<double> swArbFreqList;  // Hz, the list of LIST mode
    std::vector<double> swActFreqList;  // Hz, the frequency of each step
};

// Rebuilds `swActFreqList` from the settings, the record's length x points and, in FIXED
// mode, the unit's frequency. Caller holds the unit's trigLock.
void computeNewSweepFreqList(vexa_t& vexa);

// After the unit's frequency changed: a FIXED sweep follows it. Caller holds trigLock.
void sweepFrequencyChanged(vexa_t& vexa);
