// The JTAG TAP controller's state graph: next states, shortest TMS paths and SVF state
// names, shared by the player's STATE, scan and RUNTEST statements.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "svf/svf.h"

namespace svf {

// A TMS sequence: bit i of `tms` is the level on clock i.
struct TmsPath {
    int length = 0;
    uint16_t tms = 0;
};

TapState tap_next(TapState state, int tms);
// The shortest path from `from` to `to`, empty when they are equal.
TmsPath tap_path(TapState from, TapState to);
// RESET, IDLE, DRPAUSE and IRPAUSE: the states a statement may end in.
bool tap_is_stable(TapState state);
// The TMS level that keeps a stable state.
int tap_hold_tms(TapState state);
// Case-insensitive lookup of an SVF state name.
std::optional<TapState> tap_state_from_name(std::string_view name);

}  // namespace svf
