// The correction state of one probe: whether calibration data is attached and usable,
// and the cache of look-up tables, newest first. The acquisition thread converts every
// sample with the newest table; older tables stay while ring samples still refer to
// them. A unit's correction state is guarded by the unit's valueLock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "server/calibration/lut.h"

struct corr_t {
    // 1: every new interpolation puts a new table in front; 0: one table is reused.
    uint8_t lutHistory = 0;
    const std::atomic<int>* debugFlags = nullptr;
    int fpSerial = -1;  // probe serial of the attached data, -1 none
    // -1 not looked up yet, 0 no usable calibration, 1 calibration attached and usable.
    int state = -1;
    uint8_t useExtCal = 1;                     // apply the external calibration
    std::vector<std::unique_ptr<lut_t>> lutS;  // newest first

    size_t lutCount() const { return lutS.size(); }
};

// The table that converts codes now, null when there is none.
inline const lut_t* newestLut(const corr_t& corr) {
    return corr.lutS.empty() ? nullptr : corr.lutS.front().get();
}

// The newest table's valid word when the calibration is usable and a table exists,
// else 0. Every measured value depends on it.
inline int actInterpolOk(const corr_t& corr) {
    return corr.state == 1 && !corr.lutS.empty() ? corr.lutS.front()->valid : 0;
}
