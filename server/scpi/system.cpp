// The SYSTem family: pausing a client, choosing the unit a client addresses, the
// identity of the units and of the server, register fields by name, the debug word,
// automatic discovery, the laser, the probe mode, the frequency and its calibrated
// range, and the time. Setters answer nothing; queries that take the unit selector
// answer once per addressed unit, "NAN" for a unit that is gone.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/clock.h"
#include "server/link/debug_flags.h"
#include "server/link/regdefs.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "server/scpi/param_range.h"
#include "server/scpi/pprintf.h"
#include "server/scpi/scpi-def.h"
#include "server/scpi/selection.h"
#include "server/scpi/tcp_com.h"

namespace {

namespace os = ferrant::platform::os;

constexpr int kModeCount = 12;
constexpr size_t kRegisterNameMax = 15;
// As for the -d option: a longer text names no flag.
constexpr size_t kDebugTextMax = 127;
// A pause is slept in steps so that the exit request ends it.
constexpr int64_t kWaitStepNs = 10'000'000;
constexpr double kWaitMaxMs = INT_MAX;

// Fields of the identification texts that every parser context carries.
constexpr size_t kIdnMaker = 0;
constexpr size_t kIdnDevice = 1;
constexpr size_t kIdnVersion = 2;

// The next number as an int; nullopt when it is absent or no int in lo..hi.
std::optional<int> next_int(scpi::Context& ctx, bool mandatory, int lo = INT_MIN,
                            int hi = INT_MAX) {
    return integer_in(next_number(ctx, mandatory), lo, hi);
}

int field(vexa_t& unit, int slot) {
    return Vexa_getRegisterValue(unit, slot);
}

// A frequency rounded to 1 mHz as "%.3f".
std::string millihertz(double f) {
    if (!std::isfinite(f)) return "NAN";
    const double rounded = std::trunc(f * 1000 + 0.5) / 1000;
    std::string text(static_cast<size_t>(std::snprintf(nullptr, 0, "%.3f", rounded)), '\0');
    std::snprintf(text.data(), text.size() + 1, "%.3f", rounded);
    return text;
}

// One integer per addressed unit.
template <class Value>
int answer_int_per_unit(scpi::Context& ctx, Value value) {
    forEachSelectedUnit(ctx,
                        [&](scpi::Context& c, vexa_t& unit) { scpi::ResultInt32(c, value(unit)); });
    return 1;
}

int answer_field_per_unit(scpi::Context& ctx, int slot) {
    return answer_int_per_unit(ctx, [slot](vexa_t& unit) { return field(unit, slot); });
}

int answer_identity_per_unit(scpi::Context& ctx, size_t idnField) {
    const std::string_view text = ctx.idn[idnField];
    forEachSelectedUnit(ctx, [text](scpi::Context& c, vexa_t&) { scpi::ResultText(c, text); });
    return 1;
}

int SCPI_SystemWaitS(scpi::Context& ctx) {
    double seconds = 0;
    if (!scpi::ParamDouble(ctx, seconds, true)) return 1;
    const double ms = std::trunc(seconds * 1000);
    if (!(ms > 0 && ms <= kWaitMaxMs)) return 1;
    const vexa_list_t& list = scpi_list(ctx);
    const int64_t end = os::now_ns() + static_cast<int64_t>(ms) * 1'000'000;
    for (int64_t now = os::now_ns(); now < end && list.exitRequest.load() != 1;
         now = os::now_ns()) {
        os::clock().sleep_ns(std::min(kWaitStepNs, end - now));
    }
    return 1;
}

int SCPI_SystemAutoConS(scpi::Context& ctx) {
    const std::optional<int> value = next_int(ctx, false, INT16_MIN, INT16_MAX);
    if (value) scpi_list(ctx).autoConnect = static_cast<uint8_t>(*value & 0xFF);
    return 1;
}

int SCPI_SystemAutoConQ(scpi::Context& ctx) {
    scpi::ResultDouble(ctx, scpi_list(ctx).autoConnect.load());
    return 1;
}

int SCPI_SystemSerialSetS(scpi::Context& ctx) {
    const std::optional<int> serial = next_int(ctx, true);
    if (!serial) return 1;
    for (const auto& unit : scpi_list(ctx).dev) {
        if (unit->stop.load() == 0 && unit->ciSerial == *serial) {
            selectedSerNo = *serial;
            return 1;
        }
    }
    pprintf("CI %d could not be set.\n", *serial);
    return 1;
}

// Two units may carry the same probe: the later one in list order is chosen.
int SCPI_SystemFPSerialSetS(scpi::Context& ctx) {
    const std::optional<int> serial = next_int(ctx, true);
    if (!serial) return 1;
    const vexa_t* found = nullptr;
    for (const auto& unit : scpi_list(ctx).dev) {
        const int fp = unit->fpSerial.load();
        if (unit->stop.load() == 0 && fp > 0 && fp == *serial) found = unit.get();
    }
    if (found != nullptr) {
        selectedSerNo = found->ciSerial;
    } else {
        pprintf("FP %d could not be set.\n", *serial);
    }
    return 1;
}

int SCPI_SystemMakerQ(scpi::Context& ctx) {
    return answer_identity_per_unit(ctx, kIdnMaker);
}
int SCPI_SystemDeviceQ(scpi::Context& ctx) {
    return answer_identity_per_unit(ctx, kIdnDevice);
}
int SCPI_SystemVersionQ(scpi::Context& ctx) {
    return answer_identity_per_unit(ctx, kIdnVersion);
}
int SCPI_SystemRevisionQ(scpi::Context& ctx) {
    return answer_field_per_unit(ctx, regdef::REVISION);
}

int SCPI_SystemFirmwareUpdateQ(scpi::Context& ctx) {
    scpi::ResultInt32(ctx, scpi_list(ctx).fwRevision);
    return 1;
}

// The slot names of the caller's unit, all of them or the writable ones.
int answer_register_names(scpi::Context& ctx, bool writableOnly) {
    const vexa_t* unit = selectedUnit(scpi_list(ctx));
    if (unit == nullptr) {
        scpi::ResultText(ctx, "none");
        return 1;
    }
    for (const regdef_t& def : unit->regdefs) {
        if (!writableOnly || def.writable != 0) scpi::ResultText(ctx, def.name);
    }
    return 1;
}

int SCPI_SystemRegisterNamesQ(scpi::Context& ctx) {
    return answer_register_names(ctx, false);
}
int SCPI_SystemRegisterWnamesQ(scpi::Context& ctx) {
    return answer_register_names(ctx, true);
}

int SCPI_SystemRegisterAllvaluesQ(scpi::Context& ctx) {
    vexa_t* unit = selectedUnit(scpi_list(ctx));
    if (unit == nullptr) {
        returnNAN(ctx);
        return 1;
    }
    for (int slot = 0; slot < kRegdefCount; ++slot) scpi::ResultInt32(ctx, field(*unit, slot));
    return 1;
}

// The first slot called `name`, ignoring case; -1 when none is.
int find_register(const vexa_t& unit, std::string_view name) {
    if (name.size() > kRegisterNameMax) return -1;
    const auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    };
    for (int slot = 0; slot < kRegdefCount; ++slot) {
        if (std::ranges::equal(unit.regdefs[static_cast<size_t>(slot)].name, name, same))
            return slot;
    }
    return -1;
}

int SCPI_SystemRegisterGetQ(scpi::Context& ctx) {
    std::string name;
    const bool given = scpi::ParamString(ctx, name, true);
    vexa_t* unit = selectedUnit(scpi_list(ctx));
    const int slot = given && unit != nullptr ? find_register(*unit, name) : -1;
    if (slot < 0) {
        returnNAN(ctx);
    } else {
        scpi::ResultInt32(ctx, field(*unit, slot));
    }
    return 1;
}

// The writable flag only selects what the name list offers: any field can be written.
int SCPI_SystemRegisterSetS(scpi::Context& ctx) {
    std::string name;
    if (!scpi::ParamString(ctx, name, true)) return 1;
    const std::optional<int> value = next_int(ctx, true);
    vexa_t* unit = selectedUnit(scpi_list(ctx));
    const int slot = unit != nullptr ? find_register(*unit, name) : -1;
    if (slot < 0 || !value) {
        pprintf("Invalid register name '%s'.\n", name.c_str());
        return 1;
    }
    Vexa_setRegisterValue(*unit, slot, *value);
    return 1;
}

// The value of one debug name or number as received.
int debug_value(std::string_view received) {
    std::string text(received.substr(0, kDebugTextMax));
    if (received.size() <= kDebugTextMax) return eval_debug_flag(text);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    pprintf("ERROR: Debug flag '%s' unknown.\n", text.c_str());
    return 0;
}

// Values are added, not OR-ed: a name given twice adds its bit twice.
int SCPI_SystemDebugS(scpi::Context& ctx) {
    vexa_list_t& list = scpi_list(ctx);
    list.debugFlags = 0;
    std::string_view text;
    if (!scpi::ParamCharacters(ctx, text, true)) return 1;
    unsigned word = 0;  // wraps instead of overflowing, as the command line's sum
    do {
        word += static_cast<unsigned>(debug_value(text));
    } while (scpi::ParamCharacters(ctx, text, false));
    list.debugFlags = static_cast<int>(word);
    return 1;
}

int SCPI_SystemDebugQ(scpi::Context& ctx) {
    scpi::ResultDouble(ctx, scpi_list(ctx).debugFlags.load());
    return 1;
}

int SCPI_SystemDebugFlagsQ(scpi::Context& ctx) {
    const int word = scpi_list(ctx).debugFlags.load();
    if (word < 1) {
        returnNAN(ctx);
        return 1;
    }
    for (const debug_flag_t& flag : debug_flag) {
        if ((word & flag.value) != 0) scpi::ResultText(ctx, flag.name);
    }
    return 1;
}

void switch_laser(vexa_t& unit, bool on) {
    {
        // A virtual unit's simulation sees the switch and the new start of its laser
        // start-up together.
        std::unique_lock<std::mutex> simulation;
        if (unit.virt) simulation = std::unique_lock(unit.linkLock);
        if (on) {
            Vexa_setRegisterValue(unit, regdef::TCTRL_EN, 1);
            unit.laserEnableTime = os::seconds_since_1904();
            unit.laserReadyTime = 0;
        }
        Vexa_setRegisterValue(unit, regdef::POWER_CTRL, on ? 1 : 0);
        if (unit.virt) unit.virt->lastFill = os::now_ns();
    }
    pprintf("CI #%-15d laser %s\n", unit.ciSerial, on ? "on" : "off");
    if (unit.virt && !on) setPromptString(unit.ciSerial, 0, 0);
}

int SCPI_SystemLaserEnableS(scpi::Context& ctx) {
    bool on = false;
    if (!scpi::ParamBool(ctx, on, true)) return 1;
    changeSelectedUnits(ctx, [on](vexa_t& unit) { switch_laser(unit, on); });
    return 1;
}

int SCPI_SystemLaserEnableQ(scpi::Context& ctx) {
    return answer_field_per_unit(ctx, regdef::POWER_CTRL);
}
int SCPI_SystemLaserReadyQ(scpi::Context& ctx) {
    return answer_field_per_unit(ctx, regdef::TOEN);
}

int SCPI_SystemLaserTimeoutQ(scpi::Context& ctx) {
    return answer_int_per_unit(ctx, [](vexa_t& unit) {
        const bool fault = field(unit, regdef::TIMEOUT) != 0 || field(unit, regdef::ERROVR) != 0;
        return field(unit, regdef::TCTRL_EN) != 0 && fault ? 1 : 0;
    });
}

// The laser of a virtual unit was cycled: its simulated start-up begins again, and the
// acquisition forgets the probe and drops the samples not yet parsed. The read position
// moves to the write position rather than both to 0: a parser pass that took its
// positions just before cannot then leave the read position ahead of the write one.
void restart_virtual_probe(vexa_t& unit) {
    std::lock_guard simulation(unit.linkLock);
    Vexa_setRegisterValue(unit, regdef::LOWSIG, 0);
    Vexa_setRegisterValue(unit, regdef::TOEN, 0);
    std::lock_guard values(unit.valueLock);
    unit.virt->lastFill = os::now_ns();
    for (int& restart : unit.filterRestart) restart = 1;
    clearProbeState(unit);
    unit.usbFifoRpos = unit.usbFifoWpos;
}

// A running probe learns a new mode only through a laser cycle.
void set_mode(vexa_t& unit, int mode) {
    if (field(unit, regdef::TOEN) == 1 && field(unit, regdef::POWER_CTRL) == 1 &&
        field(unit, regdef::MOD) != mode) {
        Vexa_setRegisterValue(unit, regdef::POWER_CTRL, 0);
        Vexa_setRegisterValue(unit, regdef::POWER_CTRL, 1);
        if (unit.virt) restart_virtual_probe(unit);
    }
    Vexa_setRegisterValue(unit, regdef::MOD, mode);
}

int SCPI_SystemModeS(scpi::Context& ctx) {
    double value = 0;
    if (!scpi::ParamDouble(ctx, value, true)) return 1;
    const std::optional<int> mode = integer_in(value, 0, kModeCount - 1);
    if (!mode) {
        getSCPIMPS(ctx);  // an ignored mode is no reason for a parameter error
        return 1;
    }
    changeSelectedUnits(ctx, [&](vexa_t& unit) { set_mode(unit, *mode); });
    return 1;
}

int SCPI_SystemModeQ(scpi::Context& ctx) {
    return answer_field_per_unit(ctx, regdef::MOD);
}

int SCPI_SystemFrequencyQ(scpi::Context& ctx) {
    forEachSelectedUnit(ctx, [](scpi::Context& c, vexa_t& unit) {
        double f = 0;
        {
            std::lock_guard values(unit.valueLock);
            f = unit.frequency;
        }
        scpi::ResultText(c, millihertz(f));
    });
    return 1;
}

// Tag 0 the lower, tag 1 the upper end of the calibrated range of the unit's mode.
int SCPI_SystemFrequencyRangeQ(scpi::Context& ctx) {
    const bool upper = scpi::CommandTag(ctx) == 1;
    forEachSelectedUnit(ctx, [upper](scpi::Context& c, vexa_t& unit) {
        if (!InterpolOk(scpi_list(c))) {
            returnNAN(c);
            return;
        }
        double f = 0;
        {
            std::lock_guard values(unit.valueLock);
            f = upper ? unit.corr.freqMax : unit.corr.freqMin;
        }
        scpi::ResultText(c, millihertz(f));
    });
    return 1;
}

int SCPI_SystemTimeQ(scpi::Context& ctx) {
    scpi::ResultInt64(ctx, static_cast<int64_t>(os::seconds_since_1904()));
    return 1;
}

constexpr scpi::CommandRow kRows[] = {
    {":SYSTem:WAIT", SCPI_SystemWaitS, 0},
    {":SYSTem:ERRor[:NEXT]?", scpi::SystemErrorNextQ, 0},
    {":SYSTem:ERRor:COUNt?", scpi::SystemErrorCountQ, 0},
    {":SYSTem:AUTOCONnect", SCPI_SystemAutoConS, 0},
    {":SYSTem:AUTOCONnect?", SCPI_SystemAutoConQ, 0},
    {":SYSTem:SNUMber:SET", SCPI_SystemSerialSetS, 0},
    {":SYSTem:CISerial", SCPI_SystemSerialSetS, 0},
    {":SYSTem:SNUMber:GET?", SCPI_SystemSerialGetQ, 0},
    {":MProbe:GETCi?", SCPI_SystemSerialGetQ, 0},
    {":SYSTem:CISerial?", SCPI_SystemSerialGetQ, 0},
    {":SYSTem:FPSerial", SCPI_SystemFPSerialSetS, 0},
    {":SYSTem:MAKer?", SCPI_SystemMakerQ, 0},
    {":SYSTem:DEVice?", SCPI_SystemDeviceQ, 0},
    {":SYSTem:VERSion?", SCPI_SystemVersionQ, 0},
    {":SYSTem:REVision?", SCPI_SystemRevisionQ, 0},
    {":SYSTem:FWUPdate?", SCPI_SystemFirmwareUpdateQ, 0},
    {":SYSTem:REGister:NAMes?", SCPI_SystemRegisterNamesQ, 0},
    {":SYSTem:REGister:RNAMes?", SCPI_SystemRegisterNamesQ, 0},
    {":SYSTem:REGister:WNAMes?", SCPI_SystemRegisterWnamesQ, 0},
    {":SYSTem:REGister:ALLValues?", SCPI_SystemRegisterAllvaluesQ, 0},
    {":SYSTem:REGister:GET?", SCPI_SystemRegisterGetQ, 0},
    {":SYSTem:REGister?", SCPI_SystemRegisterGetQ, 0},
    {":SYSTem:REGister:SET", SCPI_SystemRegisterSetS, 0},
    {":SYSTem:REGister", SCPI_SystemRegisterSetS, 0},
    {":SYSTem:DEBUG", SCPI_SystemDebugS, 0},
    {":SYSTem:DEBUG?", SCPI_SystemDebugQ, 0},
    {":SYSTem:DFLags?", SCPI_SystemDebugFlagsQ, 0},
    {":SYSTem:LASer:ENable", SCPI_SystemLaserEnableS, 0},
    {":SYSTem:LASer:ENable?", SCPI_SystemLaserEnableQ, 0},
    {":SYSTem:LASer:RDY?", SCPI_SystemLaserReadyQ, 0},
    {":SYSTem:LASer:TOut?", SCPI_SystemLaserTimeoutQ, 0},
    {":SYSTem:MODe", SCPI_SystemModeS, 0},
    {":SYSTem:MODe?", SCPI_SystemModeQ, 0},
    {":SYSTem:FREQuency", SCPI_SystemFrequencyS, 0},
    {":SYSTem:FREQuency?", SCPI_SystemFrequencyQ, 0},
    {":SYSTem:FREQuency:MINimum?", SCPI_SystemFrequencyRangeQ, 0},
    {":SYSTem:FREQuency:MAXimum?", SCPI_SystemFrequencyRangeQ, 1},
    {":SYSTem:TIMe?", SCPI_SystemTimeQ, 0},
};

}  // namespace

int SCPI_SystemSerialGetQ(scpi::Context& ctx) {
    return answer_int_per_unit(ctx, [](vexa_t& unit) { return unit.ciSerial; });
}

std::span<const scpi::CommandRow> scpi_system_rows() {
    return kRows;
}
