// Finished (DONE) trigger records for tests: a unit's record filled with chosen RSSI
// codes, frame parities, LF entries, point times and segments, each segment converting
// with a synthetic table (synthetic_lut.h) that may be marked invalid, and the unit's
// correction made ready so that every gate on the record passes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "server/link/vexa.h"

namespace ferrant::test {

using RssiOf = std::function<std::array<uint16_t, 3>(int64_t index)>;

struct RecordSegment {
    int64_t lastIndex;  // last record sample the segment covers
    double frequency = 1e8;
    double adcTemp = 0;
    int mode = 0;
    double scale = 1.0;  // slope of the synthetic table
    bool valid = true;   // false: samples of the segment do not convert
};

class DoneRecord {
  public:
    // `points` points of `length` samples; by default every code is 100, 200, 300, the
    // frame parity 0, and one segment at 1e8 Hz covers the record.
    DoneRecord(int length, int points = 1);

    DoneRecord& rssi(RssiOf codes);
    DoneRecord& frames(std::function<int(int64_t index)> parity);
    // Segments in record order; the first call replaces the default segment.
    DoneRecord& segment(const RecordSegment& segment);
    // One LF entry, the eight channels of one probe frame.
    DoneRecord& lf(const std::array<int16_t, kLfChannels>& entry);
    // Sample counts of the triggers of points 2, 3, ...: `points` - 1 values.
    DoneRecord& pointTimes(std::vector<uint64_t> times);

    // Sizes the unit's buffers for the record (the unit's begin kept), fills them and
    // leaves the record DONE; the unit's correction gets a valid table of its own. The
    // caller holds no lock of the unit.
    void apply(vexa_t& unit) const;

  private:
    int length_;
    int points_;
    RssiOf rssi_;
    std::function<int(int64_t)> frames_;
    std::vector<RecordSegment> segments_;
    bool defaultSegment_ = true;
    std::vector<std::array<int16_t, kLfChannels>> lf_;
    std::vector<uint64_t> times_;
};

}  // namespace ferrant::test
