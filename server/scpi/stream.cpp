// The STReam family: the settings of stream recording (length, skip, file prefix, frame
// synchronisation and master), starting and stopping a group of units so that the
// master's frame trigger begins only when every other unit waits for it, and the
// recording's state and progress. A unit that records ignores every setter.
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "server/link/regdefs.h"
#include "server/link/streaming.h"
#include "server/link/trigger.h"
#include "server/link/vexa.h"
#include "server/scpi/file_name.h"
#include "server/scpi/param_range.h"
#include "server/scpi/pprintf.h"
#include "server/scpi/scpi-def.h"
#include "server/scpi/selection.h"

namespace {

// Each row of kRows carries one of these as its tag. SCPI_StreamSettingS takes a tag other than
// kPrefix and kLength as the skip, and SCPI_StreamQ answers kSync from its default case, so a new
// setting needs its own branch in both.
enum Setting : int32_t { kMaster, kLength, kEnable, kProgress, kSkip, kPrefix, kSync };

constexpr scpi::Choice kSyncChoices[] = {
    {"OFF", kStreamSyncOff}, {"EXT", kStreamSyncExt}, {"EXT2", kStreamSyncExt2}};
// SCPI_StreamQ indexes this directly with the stored `sync`, so the names must stand in the
// numeric order of the kStreamSync constants, and a new input needs an entry here as well as in
// kSyncChoices.
constexpr const char* kSyncNames[] = {"OFF", "EXT", "EXT2"};

// The largest double below 2^64: every integer up to it converts to uint64 exactly.
constexpr uint64_t kLengthMax = 0xFFFFFFFFFFFFF800;
constexpr int kSkipMax = INT32_MAX;

// The output that carries the frame trigger on synchronisation input `sync`.
int output_slot(uint8_t sync) {
    // Whatever is not kStreamSyncExt yields the second output, kStreamSyncOff included, so callers
    // test for Off before they ask.
    return sync == kStreamSyncExt ? regdef::TRIG_OUTPUT : regdef::TRIG_OUTPUT2;
}
int stream_slot(uint8_t sync) {
    // Falls back like output_slot. This is the register that SCPI_StreamEnableS sets to 1 for a
    // master on a start and to 0 on a stop.
    return sync == kStreamSyncExt ? regdef::TRIG_STREAM : regdef::TRIG_STREAM2;
}

// Runs `change` on every addressed unit that does not record, under its trigLock.
template <class F>
void change_idle_units(scpi::Context& ctx, F change) {
    changeSelectedUnits(ctx, [&](vexa_t& unit) {
        // switch_recording starts and stops under the same lock, so no start can slip in between
        // the test and the change.
        std::lock_guard trig(unit.trigLock);
        if (unit.stream.enabled == 0) change(unit);
    });
}

int SCPI_StreamMasterS(scpi::Context& ctx) {
    bool master = false;
    if (!scpi::ParamBool(ctx, master, true)) return 1;
    // Changes only the one selected unit, whereas the other setters go through all addressed
    // units.
    vexa_t* unit = selectedUnit(scpi_list(ctx));
    if (unit == nullptr) return 1;
    std::lock_guard trig(unit->trigLock);
    if (unit->stream.enabled != 0) return 1;
    unit->stream.master = master ? 1 : 0;
    // With synchronisation off there is no output to set yet; SCPI_StreamSyncS reads the stored
    // master flag and sets the output once an input is chosen.
    if (unit->stream.sync != kStreamSyncOff)
        Vexa_setRegisterValue(*unit, output_slot(unit->stream.sync), master ? 1 : 0);
    return 1;
}

// LENgth, SKIp and PREfix.
int SCPI_StreamSettingS(scpi::Context& ctx) {
    const int tag = scpi::CommandTag(ctx);
    if (tag == kPrefix) {
        std::string prefix;
        if (!scpi::ParamString(ctx, prefix, true)) return 1;
        // Judged once, as the prefix is the same for all units, but applied per unit, so that a
        // recording unit is passed over without an error.
        const bool allowed = prefix.size() <= kStreamPrefixMax && file_name_allowed(prefix);
        bool refused = false;
        change_idle_units(ctx, [&](vexa_t& unit) {
            if (!allowed) {
                pprintf(
                    "ERROR:%d|%d:SCPI_StreamPrefixS, prefix refused: it must name a file in the "
                    "save folder and have at most %zu characters.\n",
                    unit.ciSerial, probeSerial(unit), kStreamPrefixMax);
                refused = true;
                return;
            }
            unit.stream.prefix = prefix;
        });
        // Reported once however many units refused the prefix, and not at all when the addressed
        // units were all recording.
        if (refused) file_name_refused(ctx);
        return 1;
    }
    const std::optional<double> number = next_number(ctx);
    if (tag == kLength) {
        // A number outside the range leaves `length` empty: the units are still walked, but they
        // keep their old value.
        const std::optional<uint64_t> length = integer_in<uint64_t>(number, 0, kLengthMax);
        change_idle_units(ctx, [&](vexa_t& unit) {
            if (length) unit.stream.length = *length;
        });
    } else {
        const std::optional<int> skip = integer_in(number, 0, kSkipMax);
        change_idle_units(ctx, [&](vexa_t& unit) {
            if (skip) unit.stream.skip = *skip;
        });
    }
    return 1;
}

int SCPI_StreamSyncS(scpi::Context& ctx) {
    int32_t sync = 0;
    if (!scpi::ParamChoice(ctx, kSyncChoices, sync, true)) return 1;
    changeSelectedUnits(ctx, [&](vexa_t& unit) {
        uint8_t old = 0;
        bool master = false;
        {
            std::lock_guard trig(unit.trigLock);
            // Leaves only this unit alone; the walk goes on with the next addressed one.
            if (unit.stream.enabled != 0) return;
            old = unit.stream.sync;
            unit.stream.sync = static_cast<uint8_t>(sync);
            master = unit.stream.master != 0;
            // Sharing one input between trigger and synchronisation earns a warning only: the new
            // setting is already stored and stays.
            const bool sameInput = (unit.trigSource == kTrigSourceExt && sync == kStreamSyncExt) ||
                                   (unit.trigSource == kTrigSourceExt2 && sync == kStreamSyncExt2);
            if (sameInput) {
                pprintf(
                    "WARNING:%d|%d:streaming synchronization and trigger source set both to %s.\n",
                    unit.ciSerial, probeSerial(unit),
                    sync == kStreamSyncExt ? "BNC connector" : "RJ45 socket");
            }
        }
        // Only a master drives an output. Its flag and the old input were copied under the lock,
        // which is released by now.
        if (!master) return;
        // The old output is dropped before the new one is raised: a master going from EXT to EXT2
        // gets 0 in TRIG_OUTPUT, then 1 in TRIG_OUTPUT2; going to OFF it gets the 0 alone.
        if (old != kStreamSyncOff) Vexa_setRegisterValue(unit, output_slot(old), 0);
        if (sync != kStreamSyncOff) Vexa_setRegisterValue(unit, output_slot(sync), 1);
    });
    return 1;
}

// Starts or stops one unit's recording; false when memory ran out.
bool switch_recording(vexa_t& unit, bool on) {
    std::lock_guard trig(unit.trigLock);
    // A unit already in the wanted state counts as success, so a second start does not call
    // streamStart on a running recording and a second stop does not reset an idle unit.
    if (on == (unit.stream.enabled != 0)) return true;
    if (!on) {
        resetStreaming(unit);
        return true;
    }
    return streamStart(unit);
}

// Whether `unit` can record: usable probe and a valid table.
bool can_record(vexa_list_t& list, vexa_t& unit) {
    // InterpolOk judges the unit that `list.selected` names, so the selection is moved to `unit`
    // and put back afterwards. A negative index from getActProbe fails the test before InterpolOk
    // is asked.
    const int before = list.selected;
    list.selected = getActProbe(list, &unit);
    const bool ok = list.selected >= 0 && InterpolOk(list);
    list.selected = before;
    return ok;
}

// Every master of the selection starts last, after the units that wait for its trigger.
int SCPI_StreamEnableS(scpi::Context& ctx) {
    bool on = false;
    if (!scpi::ParamBool(ctx, on, true)) return 1;
    vexa_list_t& list = scpi_list(ctx);
    // Cleared once per command, before the first unit of the group starts; a stop leaves it as it
    // is.
    if (on) {
        std::lock_guard start(list.streamLock);
        list.streamStartTime = 0;
    }
    std::vector<vexa_t*> masters;
    bool ok = true;
    changeSelectedUnits(ctx, [&](vexa_t& unit) {
        if (!InterpolOk(list)) return;
        bool master = false;
        {
            // The flag is copied in a scope of its own because switch_recording takes trigLock
            // itself.
            std::lock_guard trig(unit.trigLock);
            master = unit.stream.master != 0;
        }
        if (master) {
            masters.push_back(&unit);
        } else {
            // The call stands left of `&&` so that it runs even after an earlier unit failed; the
            // other way round, one failure would keep the remaining units from being switched.
            ok = switch_recording(unit, on) && ok;
        }
    });
    for (vexa_t* unit : masters) {
        // This loop runs after changeSelectedUnits has returned, so can_record has to select each
        // master itself for the test.
        if (!can_record(list, *unit)) continue;
        ok = switch_recording(*unit, on) && ok;
        uint8_t sync = 0;
        {
            std::lock_guard trig(unit->trigLock);
            sync = unit->stream.sync;
        }
        // The other units were switched in the first loop and this master just now, so on a start
        // the frame trigger comes last. With synchronisation off there is no register to write.
        if (sync != kStreamSyncOff) Vexa_setRegisterValue(*unit, stream_slot(sync), on ? 1 : 0);
    }
    // One failed start turns the whole answer into -5, although other units may be recording by
    // then.
    return ok ? 1 : -5;
}

int SCPI_StreamQ(scpi::Context& ctx) {
    const int tag = scpi::CommandTag(ctx);
    // Whether a unit records is asked behind the correction gate; its settings and progress need
    // the unit gate only.
    const Gate gate = tag == kEnable ? Gate::Correction : Gate::Unit;
    return answer_units(ctx, gate, Lock::Trigger, 1, [tag](scpi::Context& c, vexa_t& unit) {
        const stream_t& s = unit.stream;
        switch (tag) {
            case kMaster:
                scpi::ResultBool(c, s.master != 0);
                break;
            case kLength:
                // Sent as text because a length may need all 64 bits, more than a 32-bit result
                // can hold.
                scpi::ResultText(c, std::to_string(s.length));
                break;
            case kEnable:
                scpi::ResultBool(c, s.enabled != 0);
                break;
            case kProgress:
                scpi::ResultText(c, std::to_string(s.progress));
                break;
            case kSkip:
                scpi::ResultInt32(c, s.skip);
                break;
            case kPrefix:
                scpi::ResultText(c, s.prefix);
                break;
            default:
                scpi::ResultText(c, kSyncNames[s.sync]);
                break;
        }
    });
}

// Each row's handler by its own name over the shared handlers, which tell the rows apart
// by their tags.
int SCPI_StreamMasterQ(scpi::Context& ctx) {
    return SCPI_StreamQ(ctx);
}
int SCPI_StreamLengthS(scpi::Context& ctx) {
    return SCPI_StreamSettingS(ctx);
}
int SCPI_StreamLengthQ(scpi::Context& ctx) {
    return SCPI_StreamQ(ctx);
}
int SCPI_StreamEnableQ(scpi::Context& ctx) {
    return SCPI_StreamQ(ctx);
}
int SCPI_StreamProgressQ(scpi::Context& ctx) {
    return SCPI_StreamQ(ctx);
}
int SCPI_StreamSkipS(scpi::Context& ctx) {
    return SCPI_StreamSettingS(ctx);
}
int SCPI_StreamSkipQ(scpi::Context& ctx) {
    return SCPI_StreamQ(ctx);
}
int SCPI_StreamPrefixS(scpi::Context& ctx) {
    return SCPI_StreamSettingS(ctx);
}
int SCPI_StreamPrefixQ(scpi::Context& ctx) {
    return SCPI_StreamQ(ctx);
}
int SCPI_StreamSyncQ(scpi::Context& ctx) {
    return SCPI_StreamQ(ctx);
}

// A setter and its query share one tag. The tag alone tells the shared handlers which setting is
// meant, so it must match the handler's name in the row.
constexpr scpi::CommandRow kRows[] = {
    {":STReam:MAster", SCPI_StreamMasterS, kMaster},
    {":STReam:MAster?", SCPI_StreamMasterQ, kMaster},
    {":STReam:LENgth", SCPI_StreamLengthS, kLength},
    {":STReam:LENgth?", SCPI_StreamLengthQ, kLength},
    {":STReam:ENable", SCPI_StreamEnableS, kEnable},
    {":STReam:ENable?", SCPI_StreamEnableQ, kEnable},
    {":STReam:PROgress?", SCPI_StreamProgressQ, kProgress},
    {":STReam:SKIp", SCPI_StreamSkipS, kSkip},
    {":STReam:SKIp?", SCPI_StreamSkipQ, kSkip},
    {":STReam:PREfix", SCPI_StreamPrefixS, kPrefix},
    {":STReam:PREfix?", SCPI_StreamPrefixQ, kPrefix},
    {":STReam:SYNC", SCPI_StreamSyncS, kSync},
    {":STReam:SYNC?", SCPI_StreamSyncQ, kSync},
};

}  // namespace

std::span<const scpi::CommandRow> scpi_stream_rows() {
    return kRows;
}
