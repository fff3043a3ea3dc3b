// TAP state graph of IEEE 1149.1 and the breadth-first search for the shortest paths,
// which are the default paths SVF prescribes between stable states.
#include "tap.h"

#include <array>

#include "text.h"

namespace svf {
namespace {

// Models the TAP controller as a constant table of 16 states with two successors each. tap_next()
// is one lookup in it, tap_path() searches it through tap_next(), and the two name functions read
// the same rows in opposite directions. Calls share nothing but this table, so their order does
// not matter.
constexpr int kStates = 16;

struct StateRow {
    std::string_view name;
    TapState next[2];  // by TMS level
};

// Rows must stand in the numeric order of TapState, because index() turns a state into a row and
// tap_state_from_name() turns a row back into a state.
constexpr std::array<StateRow, kStates> kStateRows{{
    {"RESET", {TapState::Idle, TapState::Reset}},
    {"IDLE", {TapState::Idle, TapState::DrSelect}},
    {"DRSELECT", {TapState::DrCapture, TapState::IrSelect}},
    {"DRCAPTURE", {TapState::DrShift, TapState::DrExit1}},
    {"DRSHIFT", {TapState::DrShift, TapState::DrExit1}},
    {"DREXIT1", {TapState::DrPause, TapState::DrUpdate}},
    {"DRPAUSE", {TapState::DrPause, TapState::DrExit2}},
    {"DREXIT2", {TapState::DrShift, TapState::DrUpdate}},
    {"DRUPDATE", {TapState::Idle, TapState::DrSelect}},
    {"IRSELECT", {TapState::IrCapture, TapState::Reset}},
    {"IRCAPTURE", {TapState::IrShift, TapState::IrExit1}},
    {"IRSHIFT", {TapState::IrShift, TapState::IrExit1}},
    {"IREXIT1", {TapState::IrPause, TapState::IrUpdate}},
    {"IRPAUSE", {TapState::IrPause, TapState::IrExit2}},
    {"IREXIT2", {TapState::IrShift, TapState::IrUpdate}},
    {"IRUPDATE", {TapState::Idle, TapState::DrSelect}},
}};

constexpr size_t index(TapState s) {
    return static_cast<size_t>(s);
}

}  // namespace

std::string_view tap_state_name(TapState state) {
    return kStateRows[index(state)].name;
}

TapState tap_next(TapState state, int tms) {
    return kStateRows[index(state)].next[tms ? 1 : 0];
}

TmsPath tap_path(TapState from, TapState to) {
    // Predecessor and TMS level of each state reached; TMS 0 is tried first.
    std::array<int, kStates> prev;
    std::array<int, kStates> level{};
    prev.fill(-1);
    std::array<TapState, kStates> queue{};
    size_t head = 0, tail = 0;
    queue[tail++] = from;
    // The start is its own predecessor, which marks it as reached; when `to` equals `from` the
    // search loop is skipped.
    prev[index(from)] = static_cast<int>(index(from));
    while (head < tail && prev[index(to)] < 0) {
        TapState s = queue[head++];
        for (int tms = 0; tms < 2; ++tms) {
            TapState n = tap_next(s, tms);
            // The first visit came by a shortest path, so later ones are ignored; each state is
            // queued at most once and 16 slots suffice.
            if (prev[index(n)] >= 0) continue;
            prev[index(n)] = static_cast<int>(index(s));
            level[index(n)] = tms;
            queue[tail++] = n;
        }
    }
    std::array<int, kStates> reversed{};
    int length = 0;
    for (size_t s = index(to); s != index(from); s = static_cast<size_t>(prev[s])) {
        reversed[length++] = level[s];
    }
    TmsPath path;
    path.length = length;
    for (int i = 0; i < length; ++i) {
        // Levels were collected from the end, so they are turned round here: IDLE to DRSHIFT takes
        // 1, 0, 0, giving length 3 and tms 1. A path has at most 15 steps, which fits 16 bits.
        path.tms = static_cast<uint16_t>(path.tms | reversed[length - 1 - i] << i);
    }
    return path;
}

bool tap_is_stable(TapState state) {
    return state == TapState::Reset || state == TapState::Idle || state == TapState::DrPause ||
           state == TapState::IrPause;
}

// Meaningful only for stable states: RESET loops on 1, the other three on 0.
int tap_hold_tms(TapState state) {
    return state == TapState::Reset ? 1 : 0;
}

std::optional<TapState> tap_state_from_name(std::string_view name) {
    for (size_t i = 0; i < kStates; ++i) {
        if (iequals(kStateRows[i].name, name)) return static_cast<TapState>(i);
    }
    return std::nullopt;
}

}  // namespace svf
