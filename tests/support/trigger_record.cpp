// Finished trigger records.
#include "tests/support/trigger_record.h"

#include <gtest/gtest.h>

#include <mutex>
#include <utility>

#include "server/link/trigger.h"
#include "server/link/vexa_list.h"
#include "tests/support/synthetic_lut.h"

namespace ferrant::test {

// Collects the description of a trigger record through chainable setters and writes it into a unit
// in one go. Nothing touches the unit until apply(), which sizes the buffers, fills samples, LF
// entries and point times, adds one table per segment and then marks the record done. The sample
// callbacks get an index that runs through all points, so the default segment of 3 points of 100
// samples ends at 299.
DoneRecord::DoneRecord(int length, int points)
    : length_(length),
      points_(points),
      rssi_([](int64_t) {
          return std::array<uint16_t, 3>{100, 200, 300};
      }),
      frames_([](int64_t) { return 0; }),
      segments_{{int64_t{length} * points - 1}} {}

DoneRecord& DoneRecord::rssi(RssiOf codes) {
    rssi_ = std::move(codes);
    return *this;
}

DoneRecord& DoneRecord::frames(std::function<int(int64_t)> parity) {
    frames_ = std::move(parity);
    return *this;
}

DoneRecord& DoneRecord::segment(const RecordSegment& segment) {
    // A flag marks the default, so only the first call clears the list and later segments are
    // appended.
    if (defaultSegment_) segments_.clear();
    defaultSegment_ = false;
    segments_.push_back(segment);
    return *this;
}

DoneRecord& DoneRecord::lf(const std::array<int16_t, kLfChannels>& entry) {
    lf_.push_back(entry);
    return *this;
}

DoneRecord& DoneRecord::pointTimes(std::vector<uint64_t> times) {
    times_ = std::move(times);
    return *this;
}

void DoneRecord::apply(vexa_t& unit) const {
    // This lock is held to the end, with valueLock taken inside it, so other holders of trigLock
    // never see a half-filled record.
    std::lock_guard trig(unit.trigLock);
    // A failed ASSERT only returns from this function, leaving the record unfinished while the
    // calling test runs on.
    ASSERT_EQ(reallocRFFifoBuffers(unit, unit.trigBegin, length_, points_), 0);
    unit.trigLength = length_;
    unit.trigPoints = points_;
    const int64_t n = int64_t{length_} * points_;
    for (int64_t i = 0; i < n; ++i) {
        const std::array<uint16_t, 3> codes = rssi_(i);
        for (int a = 0; a < kAxes; ++a) unit.trigBufRssi[a][i] = codes[static_cast<size_t>(a)];
        unit.trigBufFrame[i] = frames_(i);
    }
    ASSERT_LE(static_cast<int>(lf_.size()), unit.trigBufLfSize);
    for (size_t e = 0; e < lf_.size(); ++e) {
        for (int c = 0; c < kLfChannels; ++c) unit.trigBufLf[c][e] = lf_[e][static_cast<size_t>(c)];
    }
    unit.trigLfCount = static_cast<int>(lf_.size());
    // The first point has no entry: three points need two times, or none at all.
    ASSERT_TRUE(times_.empty() || static_cast<int>(times_.size()) == points_ - 1);
    for (size_t k = 0; k < times_.size(); ++k) unit.trigPointTimes[k] = times_[k];
    unit.trigPointTimesSet = !times_.empty();

    trigLutsRealloc(unit, nullptr);
    for (const RecordSegment& s : segments_) {
        const auto table = synthetic_lut(s.mode, s.frequency, s.adcTemp, s.scale);
        // synthetic_lut() marks its tables valid, so the segment's choice has to be set before the
        // table is handed over.
        table->valid = s.valid ? 1 : 0;
        trigLutsRealloc(unit, table.get());
        // The end index goes to the last list entry, so it has to be set before the next segment's
        // table is added.
        unit.trigLutList.back().lutSegmentEnd = s.lastIndex;
    }
    unit.trigProgress = length_;
    unit.trigPtProgress = points_;
    unit.trigCount += points_;
    unit.trigState = kTrigDone;

    std::lock_guard value(unit.valueLock);
    // A correction that is already usable keeps its tables; otherwise one at 1e8 Hz is put in
    // front.
    if (actInterpolOk(unit.corr) == 0) push_newest_lut(unit.corr, synthetic_lut(0, 1e8, 0));
}

}  // namespace ferrant::test
