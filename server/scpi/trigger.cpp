// The TRIGger settings and state commands: the geometry of each unit's trigger record
// (begin, length, points), arming, forcing and clearing it, its counters and state with
// the waiting state queries, the source and level of the trigger, and the unit's
// trigger inputs and outputs as register fields. Setters answer nothing; queries answer
// once per addressed unit.
#include "server/link/trigger.h"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "platform/os/clock.h"
#include "server/link/regdefs.h"
#include "server/link/sweep_list.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "server/scpi/param_range.h"
#include "server/scpi/pprintf.h"
#include "server/scpi/scpi-def.h"
#include "server/scpi/selection.h"
#include "server/scpi/trigger_state.h"

namespace os = ferrant::platform::os;

namespace {

// Tags of the record settings and counters.
enum Setting : int32_t { kBegin, kLength, kFullLength, kPoints, kProgress, kPtProgress, kCount };
// Tags of the state queries.
enum StateQuery : int32_t { kState, kArmed, kDone };

// A begin's ring must stay within the ring cap.
constexpr int kMaxBegin = static_cast<int>(kRfFifoMaxSize - 1);
constexpr int kMaxLength = static_cast<int>(kTrigMaxSamples);

constexpr const char* kStateNames[] = {"IDLE", "ARM", "ARMED", "TRIGGERED", "DONE"};

constexpr scpi::Choice kTriggerSources[] = {
    {"SOFT", kTrigSourceSoft}, {"EXT", kTrigSourceExt}, {"EXT2", kTrigSourceExt2},
    {"X", kTrigSourceX},       {"Y", kTrigSourceY},     {"Z", kTrigSourceZ},
};

// The connector of an external source and the stream synchronisation that uses it.
struct connector_t {
    int source;
    int outputSlot;
    uint8_t sync;
    const char* name;
};
constexpr connector_t kConnectors[] = {
    {kTrigSourceExt, regdef::TRIG_OUTPUT, kStreamSyncExt, "BNC connector"},
    {kTrigSourceExt2, regdef::TRIG_OUTPUT2, kStreamSyncExt2, "RJ45 socket"},
};

// The record size that a setting gives, beside the unit's other two settings.
struct record_size_t {
    int begin;
    int length;
    int points;
};

record_size_t with_setting(const vexa_t& unit, int tag, int value) {
    record_size_t size{unit.trigBegin, unit.trigLength, unit.trigPoints};
    if (tag == kBegin) size.begin = value;
    if (tag == kLength) size.length = value;
    if (tag == kPoints) size.points = value;
    return size;
}

// BEGin, LENgth and POINts: the geometry changes only while the record is IDLE and the
// buffers could be sized for it; LENgth and POINts rebuild the sweep list in any state.
int SCPI_TriggerSizeS(scpi::Context& ctx) {
    const int tag = scpi::CommandTag(ctx);
    const std::optional<double> number = next_number(ctx);
    const std::optional<int> value = tag == kBegin ? integer_in(number, -kMaxBegin, kMaxBegin)
                                                   : integer_in(number, 1, kMaxLength);
    changeSelectedUnits(ctx, [&](vexa_t& unit) {
        if (!value) return;
        std::lock_guard trig(unit.trigLock);
        const record_size_t size = with_setting(unit, tag, *value);
        if (unit.trigState == kTrigIdle && int64_t{size.length} * size.points <= kTrigMaxSamples &&
            reallocRFFifoBuffers(unit, size.begin, size.length, size.points) == 0) {
            unit.trigBegin = size.begin;
            unit.trigLength = size.length;
            unit.trigPoints = size.points;
        }
        if (tag != kBegin) computeNewSweepFreqList(unit);
    });
    return 1;
}

int SCPI_TriggerCounterQ(scpi::Context& ctx) {
    const int tag = scpi::CommandTag(ctx);
    return answer_units(ctx, Gate::Unit, Lock::Trigger, 1, [tag](scpi::Context& c, vexa_t& unit) {
        switch (tag) {
            case kBegin:
                scpi::ResultInt32(c, unit.trigBegin);
                break;
            case kLength:
                scpi::ResultInt32(c, unit.trigLength);
                break;
            case kFullLength:
                scpi::ResultInt64(c, int64_t{unit.trigLength} * unit.trigPoints);
                break;
            case kPoints:
                scpi::ResultInt32(c, unit.trigPoints);
                break;
            case kProgress:
                scpi::ResultInt32(c, unit.trigProgress);
                break;
            case kPtProgress:
                scpi::ResultInt32(c, unit.trigPtProgress);
                break;
            default:
                scpi::ResultInt32(c, unit.trigCount);
                break;
        }
    });
}

// Sample counts from the first point's trigger to the trigger of each later point; only
// for a finished record whose later points all came from sources that write them.
int SCPI_TriggerPointTriggerTimesQ(scpi::Context& ctx) {
    return answer_units(ctx, Gate::Unit, Lock::Trigger, 1, [](scpi::Context& c, vexa_t& unit) {
        if (unit.trigState != kTrigDone || unit.trigPoints <= 1 || !unit.trigPointTimesSet) {
            returnNAN(c);
            return;
        }
        for (int k = 0; k < unit.trigPoints - 1; ++k)
            scpi::ResultText(c, std::to_string(unit.trigPointTimes[static_cast<size_t>(k)]));
    });
}

bool wait_starts(int tag, int state) {
    if (tag == kArmed) return state == kTrigArm;
    return state == kTrigArm || state == kTrigArmed || state == kTrigTriggered;
}

bool wait_ends(int tag, int state) {
    return state == (tag == kArmed ? kTrigArmed : kTrigDone);
}

bool armed(int state) {
    return state == kTrigArmed;
}

bool done(int state) {
    return state == kTrigDone;
}

void answer_state(scpi::Context& ctx, int tag, int state) {
    if (tag == kState) {
        const bool known = state >= kTrigIdle && state <= kTrigDone;
        scpi::ResultText(ctx, known ? kStateNames[state] : "UNDEFINED");
    } else {
        scpi::ResultInt32(ctx, wait_ends(tag, state) ? 1 : 0);
    }
}

// STATe?, ARMed? and DONE?: the state, after waiting for the wanted one while a wait
// limit is given. The wait hands trigLock back between its 1-ms steps so that the
// acquisition thread can go on; the list lock stays held. It ends at the deadline and
// on the exit request.
int SCPI_TriggerStateQ(scpi::Context& ctx) {
    const int tag = scpi::CommandTag(ctx);
    const std::optional<int64_t> deadline = trigger_deadline(next_number(ctx, false));
    const vexa_list_t& list = scpi_list(ctx);
    auto absent = [tag](scpi::Context& c) { answer_state(c, tag, -1); };
    forEachSelectedUnit(
        ctx,
        [&](scpi::Context& c, vexa_t& unit) {
            std::unique_lock trig(unit.trigLock);
            int state = unit.trigState;
            if (deadline && wait_starts(tag, state))
                state = trigger_wait(list, unit, trig, *deadline, tag == kArmed ? armed : done);
            answer_state(c, tag, state);
        },
        absent, absent);
    return 1;
}

int SCPI_TriggerArmS(scpi::Context& ctx) {
    changeSelectedUnits(ctx, [](vexa_t& unit) {
        std::lock_guard trig(unit.trigLock);
        trigger_arm(unit);
    });
    return 1;
}

int SCPI_TriggerClearS(scpi::Context& ctx) {
    changeSelectedUnits(ctx, [](vexa_t& unit) {
        std::lock_guard trig(unit.trigLock);
        resetTriggerSystem(unit);
        unit.trigLfCount = 0;
        unit.trigState = kTrigIdle;
    });
    return 1;
}

// A software trigger; a finished record starts anew, a partly done multi-point record
// goes on with its next point.
int SCPI_TriggerForceS(scpi::Context& ctx) {
    changeSelectedUnits(ctx, [](vexa_t& unit) {
        std::lock_guard trig(unit.trigLock);
        if (unit.trigState == kTrigTriggered) return;
        if (trigRecordStartsNew(unit)) {
            resetTriggerSystem(unit);
            unit.trigLfCount = 0;
        }
        unit.trigState = kTrigArmed;
        Vexa_setRegisterValue(unit, regdef::TRIG_SOFT, 1);
    });
    return 1;
}

int SCPI_TriggerSourceS(scpi::Context& ctx) {
    int32_t source = 0;
    const bool given = scpi::ParamChoice(ctx, kTriggerSources, source, true);
    changeSelectedUnits(ctx, [&](vexa_t& unit) {
        if (!given) return;
        Vexa_setRegisterValue(unit, regdef::TRIG_SOURCE, source);
        std::lock_guard trig(unit.trigLock);
        {
            std::lock_guard value(unit.valueLock);
            unit.trigSource = source;
            Vexa_SetTriggerLevel(unit);
        }
        for (const connector_t& k : kConnectors) {
            if (k.source == source && unit.stream.sync == k.sync) {
                pprintf(
                    "WARNING:%d|%d: setting streaming synchronization and trigger source to "
                    "same input %s.\n",
                    unit.ciSerial, probeSerial(unit), k.name);
            }
        }
    });
    return 1;
}

// The source whose value the unit's field holds; "NAN" for a value of no source.
int SCPI_TriggerSourceQ(scpi::Context& ctx) {
    return answer_units(ctx, Gate::Unit, Lock::None, 1, [](scpi::Context& c, vexa_t& unit) {
        const int value = Vexa_getRegisterValue(unit, regdef::TRIG_SOURCE);
        for (const scpi::Choice& s : kTriggerSources) {
            if (s.value == value) {
                scpi::ResultText(c, s.name);
                return;
            }
        }
        returnNAN(c);
    });
}

int SCPI_TriggerLevelS(scpi::Context& ctx) {
    const std::optional<double> level = next_number(ctx);
    changeSelectedUnits(ctx, [&](vexa_t& unit) {
        if (!level) return;
        std::lock_guard trig(unit.trigLock);
        std::lock_guard value(unit.valueLock);
        unit.trigLevel = *level;
        Vexa_SetTriggerLevel(unit);
    });
    return 1;
}

// Read under trigLock: the acquisition thread reads the level with a new table.
int SCPI_TriggerLevelQ(scpi::Context& ctx) {
    return answer_units(ctx, Gate::Unit, Lock::Trigger, 1, [](scpi::Context& c, vexa_t& unit) {
        scpi::ResultDouble(c, unit.trigLevel);
    });
}

// The trigger inputs and outputs: the tag is the register field. Switching an output of
// a connector that the stream synchronisation uses warns, on or off.
int SCPI_TriggerFieldS(scpi::Context& ctx) {
    const int slot = scpi::CommandTag(ctx);
    bool on = false;
    const bool given = scpi::ParamBool(ctx, on, true);
    changeSelectedUnits(ctx, [&](vexa_t& unit) {
        if (!given) return;
        Vexa_setRegisterValue(unit, slot, on ? 1 : 0);
        std::lock_guard trig(unit.trigLock);
        for (const connector_t& k : kConnectors) {
            if (k.outputSlot == slot && unit.stream.sync == k.sync) {
                pprintf(
                    "WARNING:%d|%d:streaming synchronization is set to %s and may not work "
                    "correctly anymore.\n",
                    unit.ciSerial, probeSerial(unit), k.name);
            }
        }
    });
    return 1;
}

int SCPI_TriggerFieldQ(scpi::Context& ctx) {
    const int slot = scpi::CommandTag(ctx);
    return answer_units(ctx, Gate::Unit, Lock::None, 1, [slot](scpi::Context& c, vexa_t& unit) {
        scpi::ResultInt32(c, Vexa_getRegisterValue(unit, slot));
    });
}

// Each row's handler by its own name over the shared handlers, which tell the rows apart
// by their tags.
int SCPI_TriggerBeginS(scpi::Context& ctx) {
    return SCPI_TriggerSizeS(ctx);
}
int SCPI_TriggerBeginQ(scpi::Context& ctx) {
    return SCPI_TriggerCounterQ(ctx);
}
int SCPI_TriggerLengthS(scpi::Context& ctx) {
    return SCPI_TriggerSizeS(ctx);
}
int SCPI_TriggerLengthQ(scpi::Context& ctx) {
    return SCPI_TriggerCounterQ(ctx);
}
int SCPI_TriggerFullLengthQ(scpi::Context& ctx) {
    return SCPI_TriggerCounterQ(ctx);
}
int SCPI_TriggerPointsS(scpi::Context& ctx) {
    return SCPI_TriggerSizeS(ctx);
}
int SCPI_TriggerPointsQ(scpi::Context& ctx) {
    return SCPI_TriggerCounterQ(ctx);
}
int SCPI_TriggerProgressQ(scpi::Context& ctx) {
    return SCPI_TriggerCounterQ(ctx);
}
int SCPI_TriggerPointProgressQ(scpi::Context& ctx) {
    return SCPI_TriggerCounterQ(ctx);
}
int SCPI_TriggerArmedQ(scpi::Context& ctx) {
    return SCPI_TriggerStateQ(ctx);
}
int SCPI_TriggerDoneQ(scpi::Context& ctx) {
    return SCPI_TriggerStateQ(ctx);
}
int SCPI_TriggerCountQ(scpi::Context& ctx) {
    return SCPI_TriggerCounterQ(ctx);
}
int SCPI_TriggerFallingS(scpi::Context& ctx) {
    return SCPI_TriggerFieldS(ctx);
}
int SCPI_TriggerFallingQ(scpi::Context& ctx) {
    return SCPI_TriggerFieldQ(ctx);
}
int SCPI_TriggerOutputS(scpi::Context& ctx) {
    return SCPI_TriggerFieldS(ctx);
}
int SCPI_TriggerOutputQ(scpi::Context& ctx) {
    return SCPI_TriggerFieldQ(ctx);
}
int SCPI_TriggerPolarityS(scpi::Context& ctx) {
    return SCPI_TriggerFieldS(ctx);
}
int SCPI_TriggerPolarityQ(scpi::Context& ctx) {
    return SCPI_TriggerFieldQ(ctx);
}
int SCPI_TriggerSyncS(scpi::Context& ctx) {
    return SCPI_TriggerFieldS(ctx);
}
int SCPI_TriggerSyncQ(scpi::Context& ctx) {
    return SCPI_TriggerFieldQ(ctx);
}
int SCPI_TriggerOutput2S(scpi::Context& ctx) {
    return SCPI_TriggerFieldS(ctx);
}
int SCPI_TriggerOutput2Q(scpi::Context& ctx) {
    return SCPI_TriggerFieldQ(ctx);
}
int SCPI_TriggerPolarity2S(scpi::Context& ctx) {
    return SCPI_TriggerFieldS(ctx);
}
int SCPI_TriggerPolarity2Q(scpi::Context& ctx) {
    return SCPI_TriggerFieldQ(ctx);
}
int SCPI_TriggerSync2S(scpi::Context& ctx) {
    return SCPI_TriggerFieldS(ctx);
}
int SCPI_TriggerSync2Q(scpi::Context& ctx) {
    return SCPI_TriggerFieldQ(ctx);
}

constexpr scpi::CommandRow kRows[] = {
    {":TRIGger:BEGin", SCPI_TriggerBeginS, kBegin},
    {":TRIGger:BEGin?", SCPI_TriggerBeginQ, kBegin},
    {":TRIGger:LENgth", SCPI_TriggerLengthS, kLength},
    {":TRIGger:LENgth?", SCPI_TriggerLengthQ, kLength},
    {":TRIGger:FLENght?", SCPI_TriggerFullLengthQ, kFullLength},
    {":TRIGger:POINts", SCPI_TriggerPointsS, kPoints},
    {":TRIGger:POINts?", SCPI_TriggerPointsQ, kPoints},
    {":TRIGger:PROgress?", SCPI_TriggerProgressQ, kProgress},
    {":TRIGger:PTProgress?", SCPI_TriggerPointProgressQ, kPtProgress},
    {":TRIGger:PTTimes?", SCPI_TriggerPointTriggerTimesQ, 0},
    {":TRIGger:STATe?", SCPI_TriggerStateQ, kState},
    {":TRIGger:ARM", SCPI_TriggerArmS, 0},
    {":TRIGger:ARMed?", SCPI_TriggerArmedQ, kArmed},
    {":TRIGger:CLear", SCPI_TriggerClearS, 0},
    {":TRIGger:FORce", SCPI_TriggerForceS, 0},
    {":TRIGger:DONE?", SCPI_TriggerDoneQ, kDone},
    {":TRIGger:COUnt?", SCPI_TriggerCountQ, kCount},
    {":TRIGger:SOURce", SCPI_TriggerSourceS, 0},
    {":TRIGger:SOURce?", SCPI_TriggerSourceQ, 0},
    {":TRIGger:LEVel", SCPI_TriggerLevelS, 0},
    {":TRIGger:LEVel?", SCPI_TriggerLevelQ, 0},
    {":TRIGger:FALLing", SCPI_TriggerFallingS, regdef::TRIG_EDGE},
    {":TRIGger:FALLing?", SCPI_TriggerFallingQ, regdef::TRIG_EDGE},
    {":TRIGger:OUTput", SCPI_TriggerOutputS, regdef::TRIG_OUTPUT},
    {":TRIGger:OUTput?", SCPI_TriggerOutputQ, regdef::TRIG_OUTPUT},
    {":TRIGger:INVert", SCPI_TriggerPolarityS, regdef::TRIG_POL},
    {":TRIGger:INVert?", SCPI_TriggerPolarityQ, regdef::TRIG_POL},
    {":TRIGger:SYNC", SCPI_TriggerSyncS, regdef::TRIG_SYNC},
    {":TRIGger:SYNC?", SCPI_TriggerSyncQ, regdef::TRIG_SYNC},
    {":TRIGger:BPOUTput", SCPI_TriggerOutput2S, regdef::TRIG_OUTPUT2},
    {":TRIGger:BPOUTput?", SCPI_TriggerOutput2Q, regdef::TRIG_OUTPUT2},
    {":TRIGger:BPINVert", SCPI_TriggerPolarity2S, regdef::TRIG_POL2},
    {":TRIGger:BPINVert?", SCPI_TriggerPolarity2Q, regdef::TRIG_POL2},
    {":TRIGger:BPSYNC", SCPI_TriggerSync2S, regdef::TRIG_SYNC2},
    {":TRIGger:BPSYNC?", SCPI_TriggerSync2Q, regdef::TRIG_SYNC2},
};

}  // namespace

std::optional<int64_t> trigger_deadline(std::optional<double> seconds) {
    if (!seconds) return std::nullopt;
    const int64_t now = os::now_ns();
    const double limit = std::isnan(*seconds) || *seconds < 0 ? 0.0 : *seconds;
    const double room = static_cast<double>(INT64_MAX - now);
    const double ns = limit * 1e9;
    return ns >= room ? INT64_MAX : now + static_cast<int64_t>(ns);
}

int trigger_wait(const vexa_list_t& list, vexa_t& unit, std::unique_lock<std::mutex>& trig,
                 int64_t deadline, bool (*ends)(int state)) {
    int state = unit.trigState;
    do {
        trig.unlock();
        os::sleep_ms(1);
        trig.lock();
        state = unit.trigState;
    } while (!ends(state) && os::now_ns() < deadline && list.exitRequest.load() != 1);
    return state;
}

void trigger_arm(vexa_t& unit) {
    if (unit.trigState != kTrigIdle && unit.trigState != kTrigDone) return;
    unit.trigState = kTrigArm;
    Vexa_setRegisterValue(unit, regdef::TRIG_ARM, 1);
    if (unit.virt) triggerArmed(unit);
}

std::span<const scpi::CommandRow> scpi_trigger_rows() {
    return kRows;
}
