// The VIRTual family: connects and disconnects simulated units and sets what they
// simulate: constant RSSI, noise, pulses, sample lists (as codes, as field strengths or
// from a file in the save folder), acceleration, temperature, voltage and the probe
// serial. Except CONnect and CISerial?, every command acts on the caller's unit and only
// when it is virtual: setters then do nothing, queries answer "NAN". Settings change
// under the unit's linkLock, between two fills of the simulation.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/calibration/correction.h"
#include "server/link/CI_Polling.h"
#include "server/link/correction_update.h"
#include "server/link/discovery.h"
#include "server/link/regdefs.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "server/scpi/fatal.h"
#include "server/scpi/file_name.h"
#include "server/scpi/param_range.h"
#include "server/scpi/pprintf.h"
#include "server/scpi/scpi-def.h"
#include "server/scpi/selection.h"

namespace {

// The largest sample code, 16383 (14 bits). CW and LIST settings reject a value above it, while
// samples read from a file are held at it.
constexpr int kCodeMax = 0x3FFF;
constexpr size_t kFileNameMax = 128;
// A record is three 6-byte fields, one per axis. Only the first two bytes of each field are used,
// low byte first.
constexpr size_t kFileRecord = 18;
constexpr size_t kFileChunk = 1'000'000;  // samples the lists grow by while a file is read
constexpr double kAccelScale = 84.0;      // codes per g
constexpr double kVoltStep = 0.00031;     // volts per voltage code
constexpr int kVoltZero = 1815;           // voltage code at 2 V
// The sample count is kept in an int32_t, so no list may grow past what that type can count.
constexpr auto kListMax = static_cast<size_t>(std::numeric_limits<int32_t>::max());
// Every unit costs tens of megabytes and a thread: a client cannot add units without end.
constexpr int kUnitsMax = 64;

using Lists = std::vector<int16_t>[3];

// The caller's unit when it is virtual, else null.
vexa_t* virtual_unit(scpi::Context& ctx) {
    vexa_t* unit = selectedUnit(scpi_list(ctx));
    return unit != nullptr && unit->virt ? unit : nullptr;
}

// Runs `change` on the caller's virtual unit under its linkLock; nothing on another unit.
template <class F>
void change_virtual(scpi::Context& ctx, F change) {
    // The callback runs with linkLock held. Helpers such as clear_lists rely on that and take no
    // lock themselves.
    vexa_t* unit = virtual_unit(ctx);
    if (unit == nullptr) return;
    std::lock_guard lock(unit->linkLock);
    change(*unit, *unit->virt);
}

// Answers through `write` under the caller's virtual unit's linkLock; "NAN" otherwise.
template <class F>
int answer_virtual(scpi::Context& ctx, F write) {
    vexa_t* unit = virtual_unit(ctx);
    // One "NAN" stands for the whole answer here, even for queries that otherwise give three or
    // five values.
    if (unit == nullptr) {
        returnNAN(ctx);
        return 1;
    }
    std::lock_guard lock(unit->linkLock);
    write(*unit->virt);
    return 1;
}

// Three settings X, Y, Z; each value that `convert` accepts becomes its axis's element.
template <class T, class Convert>
void set_axes(scpi::Context& ctx, T (virt_t::*field)[3], Convert convert) {
    // All three parameters are consumed before the unit is touched, so a rejected one does not
    // shift the others. For CW with 5, 20000, 7 the X and Z elements become 5 and 7 and Y keeps
    // its old value.
    std::optional<T> values[3];
    for (auto& value : values) value = convert(next_number(ctx));
    change_virtual(ctx, [&](vexa_t&, virt_t& virt) {
        for (int k = 0; k < 3; ++k) {
            // `field` points to a three-element array member of virt_t, which lets CW and NOIse
            // share this function. An axis without an accepted value stays as it was.
            if (values[k]) (virt.*field)[k] = *values[k];
        }
    });
}

template <class T>
int answer_axes(scpi::Context& ctx, T (virt_t::*field)[3]) {
    return answer_virtual(ctx, [&](virt_t& virt) {
        for (T value : virt.*field) scpi::ResultInt32(ctx, value);
    });
}

// Leaves one zero sample per axis while listLen is 0, so listLen and not the vector size tells how
// many samples count. shrink_to_fit asks for the memory of a long list to be given back. Caller
// holds linkLock.
void clear_lists(virt_t& virt) {
    for (auto& list : virt.rfield) {
        list.assign(1, 0);
        list.shrink_to_fit();
    }
    virt.listLen = 0;
    virt.listPos = 0;
}

int SCPI_VirtualCIsQ(scpi::Context& ctx) {
    bool any = false;
    for (const auto& unit : scpi_list(ctx).dev) {
        // A unit whose stop flag is set counts as gone although it is still in the list; CONnect
        // uses the same rule when it looks for a serial in use.
        if (!unit->virt || unit->stop.load() != 0) continue;
        scpi::ResultInt32(ctx, unit->ciSerial);
        any = true;
    }
    if (!any) returnNAN(ctx);
    return 1;
}

int SCPI_VirtualCiConnectS(scpi::Context& ctx) {
    vexa_list_t& list = scpi_list(ctx);
    // Without a parameter the new unit gets serial 1. A parameter that is not in 1 to INT_MAX ends
    // the command without adding a unit.
    int serial = 1;
    if (scpi::HasParameter(ctx)) {
        const std::optional<int> given =
            integer_in<int>(next_number(ctx, false), 1, std::numeric_limits<int>::max());
        if (!given) return 1;
        serial = *given;
    }
    if (list.count() >= kUnitsMax) {
        pprintf(
            "VirtualCiConnect, the unit list holds %d units already, aborting virtual CI "
            "setup.\n",
            list.count());
        return 1;
    }
    for (const auto& unit : list.dev) {
        // The serial of a unit that is already stopping is not refused, so a DISConnect does not
        // block a CONnect with the same number.
        if (unit->ciSerial == serial && unit->stop.load() == 0) {
            pprintf(
                "VirtualCiConnect, CI serial number %d is already in use, aborting virtual CI "
                "setup.\n",
                serial);
            return 1;
        }
    }
    std::unique_ptr<vexa_t> unit;
    try {
        unit = std::make_unique<vexa_t>();
    } catch (const std::bad_alloc&) {
        // There may be no unit to name in the message, in which case both serials print as 0.
        const vexa_t* caller = selectedUnit(list);
        fprintf(stderr, "\nERROR:%d|%d:SCPI_VirtualCiConnectS(), malloc vexaNew failed.\n",
                caller ? caller->ciSerial : 0, caller ? probeSerial(*caller) : 0);
        exit_programm();
    }
    unit->ciSerial = serial;
    unit->serialText = std::to_string(serial);
    // The unit joins the list only after its set-up succeeded. On any other result the unique_ptr
    // destroys it here and the list has not changed.
    if (InitNewVexaDevice(list, *unit, true, list.debugFlags.load()) != 1) return 1;
    // Ownership passes to the list with this call; `unit` must not be used after it, which is why
    // the prompt below takes `serial`.
    ReallocListAndSortNewCi(list, std::move(unit), true);
    VexaPrintTable(list);
    if (list.count() == 1) setPromptString(serial, 0, 1);
    return 1;
}

// Only raises the atomic stop flag, so no linkLock is needed. The unit object is not destroyed
// here.
int SCPI_VirtualCiDisconnectS(scpi::Context& ctx) {
    if (vexa_t* unit = virtual_unit(ctx)) unit->stop = 1;
    return 1;
}

int SCPI_VirtualFPSerialS(scpi::Context& ctx) {
    // A probe serial has 12 bits; 0 stands for a probe not known yet.
    const std::optional<int> serial = integer_in<int>(next_number(ctx), 1, 0xFFF);
    if (!serial) return 1;
    change_virtual(ctx, [&](vexa_t& unit, virt_t& virt) {
        // Tested under linkLock together with the change itself. While the TOEN field is not 0 the
        // old probe serial stays and the client's request is only logged.
        if (Vexa_getRegisterValue(unit, regdef::TOEN) != 0) {
            pprintf("Change of virtual E-field Probe serial number only during laser OFF state.\n");
            return;
        }
        virt.probeSerial = *serial;
    });
    return 1;
}

int SCPI_VirtualFPSerialQ(scpi::Context& ctx) {
    return answer_virtual(ctx, [&](virt_t& virt) { scpi::ResultInt32(ctx, virt.probeSerial); });
}

int SCPI_VirtualTemperatureS(scpi::Context& ctx) {
    const std::optional<double> celsius = next_number(ctx);
    if (!celsius) return 1;
    // There are 16 codes per degree, with code 2040 at 21 °C: 25 °C gives 4 * 16 + 2040 = 2104. A
    // temperature whose code does not fit uint16_t is dropped.
    const std::optional<uint16_t> code = integer_of<uint16_t>((*celsius - 21) * 16 + 2040);
    if (!code) return 1;
    change_virtual(ctx, [&](vexa_t&, virt_t& virt) { virt.tempCode = *code; });
    return 1;
}

int SCPI_VirtualTemperatureQ(scpi::Context& ctx) {
    // The answer is computed back from the stored code, so it also reflects a code set through
    // ADCTemperature.
    return answer_virtual(
        ctx, [&](virt_t& virt) { scpi::ResultDouble(ctx, lis3dhReg2Temp(virt.tempCode)); });
}

int SCPI_VirtualTemperatureAdcS(scpi::Context& ctx) {
    const std::optional<double> code = next_number(ctx);
    // NaN is turned away before the range test, because everything that fails that test is stored
    // as 4095: both -1 and 5000 end up there.
    if (!code || std::isnan(*code)) return 1;
    // Codes beyond 12 bits, negative ones included, are held at the top of the range.
    const double stored = integer_in<int>(code, 0, 4095) ? *code : 4095.0;
    change_virtual(ctx, [&](vexa_t&, virt_t& virt) { virt.tempCode = stored; });
    return 1;
}

int SCPI_VirtualTemperatureAdcQ(scpi::Context& ctx) {
    return answer_virtual(ctx, [&](virt_t& virt) { scpi::ResultDouble(ctx, virt.tempCode); });
}

int SCPI_VirtualVoltageS(scpi::Context& ctx) {
    const std::optional<double> volts = next_number(ctx);
    if (!volts) return 1;
    // One code is 0.31 mV, counted from code 1815 at 2 V: 2.31 V lies 1000 steps higher, at about
    // code 2815. The int16_t range ends near 11.6 V; a voltage beyond it changes nothing.
    const std::optional<int16_t> code = integer_of<int16_t>((*volts - 2) / kVoltStep + kVoltZero);
    if (!code) return 1;
    change_virtual(ctx, [&](vexa_t&, virt_t& virt) { virt.voltageCode = *code; });
    return 1;
}

int SCPI_VirtualVoltageQ(scpi::Context& ctx) {
    return answer_virtual(ctx, [&](virt_t& virt) {
        // The inverse of the setter's formula: code 2815 gives 1000 * 0.00031 + 2 = 2.31 V. The
        // answer therefore moves in steps of 0.31 mV.
        scpi::ResultDouble(ctx, (virt.voltageCode - kVoltZero) * kVoltStep + 2);
    });
}

// The 12-bit two's complement code of an acceleration in g; nullopt for one whose code
// would not read back with its sign (codes up to 2048 read as positive). A negative value
// too small for a code gives 4096, which is code 0.
std::optional<int32_t> accel_code(std::optional<double> g) {
    if (!g) return std::nullopt;
    // 1 g gives code 84, and the limit of 2048 is reached near 24.38 g.
    if (*g >= 0) return integer_in<int32_t>(*g * kAccelScale, 0, 2048);
    // Adding 4096 forms the two's complement: -1 g gives -84 + 4096 = 4012. Sums below 2049 are
    // refused, since they would read back as positive.
    const std::optional<int32_t> code = integer_in<int32_t>(*g * kAccelScale + 4096, 2049, 4096);
    if (!code) return std::nullopt;
    // The mask alters only 4096, which becomes 0; codes from 2049 to 4095 pass unchanged.
    return *code & 0xFFF;
}

int SCPI_VirtualAccelerationS(scpi::Context& ctx) {
    // The three parameters must be read in the order X, Y, Z, each in its own statement, although
    // they are stored in another order.
    const std::optional<int32_t> x = accel_code(next_number(ctx));
    const std::optional<double> y = next_number(ctx);
    // Channel 1 carries the Y axis negated.
    const std::optional<int32_t> yNegated =
        accel_code(y ? std::optional<double>(-*y) : std::nullopt);
    const std::optional<int32_t> z = accel_code(next_number(ctx));
    change_virtual(ctx, [&](vexa_t&, virt_t& virt) {
        // Index 0 holds the negated Y, index 1 holds X and index 2 holds Z. Setting 1, 0.5, 0 g
        // stores 4054 (-42 + 4096), 84 and 0. An axis that was refused keeps its code.
        if (yNegated) virt.accelCode[0] = *yNegated;
        if (x) virt.accelCode[1] = *x;
        if (z) virt.accelCode[2] = *z;
    });
    return 1;
}

int SCPI_VirtualAccelerationQ(scpi::Context& ctx) {
    return answer_virtual(ctx, [&](virt_t& virt) {
        // Undoes the setter's mapping: X is answered from index 1, then Y from index 0 with its
        // sign turned back, then Z. The two orders must be changed together.
        const double y = lis3dhReg2gee(virt.accelCode[0]);
        scpi::ResultDouble(ctx, lis3dhReg2gee(virt.accelCode[1]));
        // No negative zero.
        scpi::ResultDouble(ctx, std::fabs(y) < 1e-6 ? y : -y);
        scpi::ResultDouble(ctx, lis3dhReg2gee(virt.accelCode[2]));
    });
}

int SCPI_VirtualRSSIS(scpi::Context& ctx) {
    set_axes(ctx, &virt_t::cw,
             [](std::optional<double> v) { return integer_in<uint16_t>(v, 0, kCodeMax); });
    return 1;
}

int SCPI_VirtualRSSIQ(scpi::Context& ctx) {
    return answer_axes(ctx, &virt_t::cw);
}

int SCPI_VirtualNoiseS(scpi::Context& ctx) {
    // Noise takes the whole int16_t range, negative values included, unlike the CW codes.
    set_axes(ctx, &virt_t::noise, integer_of<int16_t>);
    return 1;
}

int SCPI_VirtualNoiseQ(scpi::Context& ctx) {
    return answer_axes(ctx, &virt_t::noise);
}

int SCPI_VirtualPulseS(scpi::Context& ctx) {
    // The five parameters are three amplitudes, then the period and the on-time. Each one that is
    // missing or refused leaves its setting alone.
    std::optional<int16_t> amplitudes[3];
    for (auto& amplitude : amplitudes) amplitude = integer_of<int16_t>(next_number(ctx));
    const std::optional<int32_t> period =
        integer_in<int32_t>(next_number(ctx), 0, std::numeric_limits<int32_t>::max());
    const std::optional<int32_t> onTime =
        integer_in<int32_t>(next_number(ctx), 0, std::numeric_limits<int32_t>::max());
    change_virtual(ctx, [&](vexa_t& unit, virt_t& virt) {
        for (int k = 0; k < 3; ++k) {
            if (amplitudes[k]) virt.pulseAmp[k] = *amplitudes[k];
        }
        if (period) {
            virt.pulsePeriod = *period;
            // Counting starts over with a new period, because the old count could lie beyond the
            // end of a shorter one.
            virt.periodCount = 0;
        }
        if (onTime) {
            virt.pulseOn = *onTime;
            virt.pulseCount = 0;
        }
        // Checked after both values are merged, so a new on-time is also compared with a period
        // set earlier. With a stored period of 100, an on-time of 100 resets both to 0, because
        // equality is refused too. The amplitudes stay stored.
        if (virt.pulseOn >= virt.pulsePeriod) {
            virt.pulsePeriod = 0;
            virt.pulseOn = 0;
            pprintf(
                "ERROR:%d|%d:SCPI_VirtualPulseS, invalid virtual pulse parameters: the on-time "
                "must be smaller "
                "than the period; pulses off.\n",
                unit.ciSerial, probeSerial(unit));
        }
    });
    return 1;
}

int SCPI_VirtualPulseQ(scpi::Context& ctx) {
    return answer_virtual(ctx, [&](virt_t& virt) {
        for (int16_t amplitude : virt.pulseAmp) scpi::ResultInt32(ctx, amplitude);
        scpi::ResultInt32(ctx, virt.pulsePeriod);
        scpi::ResultInt32(ctx, virt.pulseOn);
    });
}

// The code of `axis` whose field strength in `lut` is nearest `field`: a binary search
// over the rising table, then the best of the last probe and its two neighbours.
int16_t searchlutEforRSSI(const lut_t& lut, int axis, double field) {
    const float* e = lut.E[axis];
    int lo = 0;
    // Both ends are inclusive: the table is read at codes 0 to kLutMaxCode.
    int hi = kLutMaxCode;
    int mid = 0;
    while (lo <= hi) {
        mid = lo + (hi - lo) / 2;
        const double d = e[mid] - field;
        if (std::fabs(d) < 1e-6) break;
        if (d < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    // Without an exact hit the nearest entry is the last probe or a direct neighbour. For entries
    // 0, 10, 20, 30 and field 14 the probes are 10 and 20, so mid is code 2, yet code 1 is nearer
    // (4 against 6) and wins. On a tie the probe itself stays. A field beyond either end of the
    // table gives the end code.
    int best = mid;
    for (int c = std::max(mid - 1, 0); c <= std::min(mid + 1, kLutMaxCode); ++c) {
        if (std::fabs(e[c] - field) < std::fabs(e[best] - field)) best = c;
    }
    return static_cast<int16_t>(best);
}

// Field strengths X, Y, Z, ... to codes through the unit's active table, brought up to
// date for its mode, frequency and temperature first; all 0 without a valid table.
std::vector<int16_t> fields_to_codes(vexa_t& unit, std::span<const double> fields) {
    std::vector<int16_t> codes(fields.size(), 0);
    // trigLock comes before valueLock, the order the trigger commands use too; reversing it here
    // could deadlock. Both are released on return, before append_samples takes linkLock.
    std::lock_guard trig(unit.trigLock);
    std::lock_guard value(unit.valueLock);
    updateCorrectionData(unit, unit.actMode, unit.frequency, unit.corr.useExtCal);
    // Tested after the update, which may change the result. The zeros returned here are still
    // appended by the caller, so the list grows by the given number of triples either way.
    if (actInterpolOk(unit.corr) == 0) return codes;
    const lut_t& lut = *newestLut(unit.corr);
    // The position modulo 3 selects the axis table, so `fields` must start with an X value and
    // hold whole triples.
    for (size_t i = 0; i < fields.size(); ++i)
        codes[i] = searchlutEforRSSI(lut, static_cast<int>(i % 3), fields[i]);
    return codes;
}

// Appends the triples of `samples` to the lists; when they cannot grow, the lists are
// cleared.
void append_samples(vexa_t& unit, std::span<const int16_t> samples) {
    std::lock_guard lock(unit.linkLock);
    virt_t& virt = *unit.virt;
    // The new length is built on listLen, not on the vector size, so the placeholder zero left by
    // clear_lists is overwritten instead of becoming a sample.
    const size_t old = static_cast<size_t>(virt.listLen);
    const size_t added = samples.size() / 3;
    for (int k = 0; k < 3; ++k) {
        try {
            // Too long a list takes the same path as a failed allocation. By then an earlier axis
            // may already have grown, so all three are cleared to keep them equally long.
            if (old + added > kListMax) throw std::bad_alloc();
            virt.rfield[k].resize(old + added);
        } catch (const std::bad_alloc&) {
            pprintf("ERROR:%d|%d:SCPI_VirtualArbitraryAddS, realloc  Vexa.virt->rfield[%d]\n",
                    unit.ciSerial, probeSerial(unit), k);
            clear_lists(virt);
            return;
        }
        // Splits interleaved triples into one list per axis: the Z value of the second triple is
        // samples[3 * 1 + 2], element 5.
        for (size_t i = 0; i < added; ++i)
            virt.rfield[k][old + i] = samples[3 * i + static_cast<size_t>(k)];
    }
    // Set only once all three axes are filled. listPos is left alone, so adding samples does not
    // restart the list.
    virt.listLen = static_cast<int32_t>(old + added);
}

// :VIRTual:ELIST (tag 0, field strengths) and :VIRTual:LIST (tag 1, codes): triples
// until the parameters run out.
int SCPI_VirtualArbitraryAddS(scpi::Context& ctx) {
    const bool codes = scpi::CommandTag(ctx) == 1;
    std::vector<double> values;
    for (;;) {
        double triple[3];
        // The loop ends at the first triple that cannot be completed, and its values are dropped:
        // 1,2,3,4,5 adds a single triple.
        if (!std::all_of(std::begin(triple), std::end(triple),
                         [&](double& value) { return scpi::ParamDouble(ctx, value, false); })) {
            break;
        }
        // A triple is taken or skipped as a whole, so one bad value cannot shift later values onto
        // another axis. Reading goes on with the next triple.
        const bool accepted = std::all_of(std::begin(triple), std::end(triple), [&](double value) {
            return codes ? integer_in<int>(value, 0, kCodeMax).has_value() : std::isfinite(value);
        });
        if (accepted) values.insert(values.end(), std::begin(triple), std::end(triple));
    }
    vexa_t* unit = virtual_unit(ctx);
    if (unit == nullptr || values.empty()) return 1;
    std::vector<int16_t> samples;
    if (codes) {
        samples.reserve(values.size());
        // The range test above has already limited these values to 0 to 16383, so the cast cannot
        // overflow.
        for (double value : values) samples.push_back(static_cast<int16_t>(value));
    } else {
        samples = fields_to_codes(*unit, values);
    }
    append_samples(*unit, samples);
    return 1;
}

int SCPI_VirtualArbitraryEListQ(scpi::Context& ctx) {
    vexa_t* unit = virtual_unit(ctx);
    if (unit == nullptr || !InterpolOk(scpi_list(ctx))) {
        returnNAN(ctx);
        return 1;
    }
    // linkLock holds the sample list still and valueLock the table, both for the whole answer. The
    // table is used as it stands; unlike the ELIST setter, this query does not update it first.
    std::lock_guard link(unit->linkLock);
    std::lock_guard value(unit->valueLock);
    const virt_t& virt = *unit->virt;
    if (virt.listLen == 0 || actInterpolOk(unit->corr) == 0) {
        returnNAN(ctx);
        return 1;
    }
    const lut_t& lut = *newestLut(unit->corr);
    for (size_t i = 0; i < static_cast<size_t>(virt.listLen); ++i) {
        for (int k = 0; k < 3; ++k) {
            // List samples from a file may lie outside the table.
            const int code = std::clamp<int>(virt.rfield[k][i], 0, kLutMaxCode);
            scpi::ResultDouble(ctx, lut.E[k][code]);
        }
    }
    return 1;
}

// Reads the 18-byte records of `file` into `lists`, sized to the records read. False
// (logged) when the lists cannot grow or no complete record is there.
bool read_list_file(FILE* file, const vexa_t& unit, Lists& lists) {
    size_t capacity = 0;
    size_t count = 0;
    // Room for 4096 whole records, so a full buffer never splits one.
    uint8_t buffer[kFileRecord * 4096];
    size_t have = 0;
    for (;;) {
        // New bytes go behind the remainder of the last round. That remainder is shorter than one
        // record, so there is always room to read.
        const size_t got = fread(buffer + have, 1, sizeof buffer - have, file);
        have += got;
        size_t used = 0;
        for (; have - used >= kFileRecord; used += kFileRecord) {
            // Capacity starts at 0, so the first record triggers the first growth; an empty file
            // allocates nothing. After that all three lists grow together, one chunk at a time.
            if (count == capacity) {
                for (int k = 0; k < 3; ++k) {
                    try {
                        if (capacity + kFileChunk > kListMax) throw std::bad_alloc();
                        lists[k].resize(capacity + kFileChunk);
                    } catch (const std::bad_alloc&) {
                        // The two messages tell a failed first allocation from a failed later
                        // growth. The caller discards its partly filled lists in both cases.
                        if (capacity == 0) {
                            pprintf(
                                "ERROR:%d|%d:SCPI_VirtualArbitraryReadFileS, realloc rfield[%d] "
                                "failed.\n",
                                unit.ciSerial, probeSerial(unit), k);
                        } else {
                            pprintf(
                                "ERROR:%d|%d:SCPI_VirtualArbitraryReadFileS1, realloc rfield[%d] "
                                "failed\n",
                                unit.ciSerial, probeSerial(unit), k);
                        }
                        return false;
                    }
                }
                capacity += kFileChunk;
            }
            const uint8_t* record = buffer + used;
            for (int k = 0; k < 3; ++k) {
                // The field's bytes 0x34 0x12 give 0x1234 = 4660, and 0xFF 0xFF gives 65535, which
                // is held at 16383.
                const uint8_t* field = record + 6 * k;
                // Held at the top code, as :VIRTual:LIST accepts no code beyond it.
                const int code = std::min(field[0] | field[1] << 8, kCodeMax);
                lists[k][count] = static_cast<int16_t>(code);
            }
            ++count;
        }
        // Carries an incomplete record to the front for the next read: of 100 bytes, five records
        // use 90 and 10 move down.
        std::copy(buffer + used, buffer + have, buffer);
        have -= used;
        // Zero bytes mean the end of the file or a read error; the records read so far are kept
        // and an incomplete last one is ignored.
        if (got == 0) break;
    }
    if (count == 0) {
        pprintf("ERROR:%d|%d:SCPI_VirtualArbitraryReadFileS2, realloc rfield[%d] failed.\n",
                unit.ciSerial, probeSerial(unit), 0);
        return false;
    }
    for (auto& list : lists) {
        // Cuts off the unused part of the last chunk, because the caller takes the list length
        // from the vector size.
        list.resize(count);
        list.shrink_to_fit();
    }
    return true;
}

int SCPI_VirtualArbitraryReadFileS(scpi::Context& ctx) {
    std::string name;
    if (!scpi::ParamString(ctx, name, true)) return 1;
    vexa_t* unit = virtual_unit(ctx);
    if (unit == nullptr) return 1;
    // The name is checked before it becomes part of a path, and a refusal is also reported through
    // file_name_refused.
    if (name.empty() || name.size() > kFileNameMax || !file_name_allowed(name)) {
        pprintf(
            "ERROR:%d|%d:SCPI_VirtualArbitraryReadFileS, file name refused: it must name a file in "
            "the save "
            "folder.\n",
            unit->ciSerial, probeSerial(*unit));
        file_name_refused(ctx);
        return 1;
    }
    const std::string& folder = scpi_list(ctx).savePath;
    std::error_code ec;
    // The error_code overload does not throw for a file system error; a missing folder simply
    // counts as not being a directory.
    if (!std::filesystem::is_directory(folder, ec)) {
        pprintf("ERROR:%d|%d:Cannot open directory '%s'\n", unit->ciSerial, probeSerial(*unit),
                folder.c_str());
        return 1;
    }
    const std::string path = folder + "/" + name;
    const std::unique_ptr<FILE, file_closer_t> file(fopen(path.c_str(), "rb"));
    if (!file) {
        pprintf("ERROR:%d|%d:SCPI_VirtualArbitraryReadFileS:could not open %s\n", unit->ciSerial,
                probeSerial(*unit), path.c_str());
        return 1;
    }
    // The file is read into local lists without linkLock, so a long read does not hold up the
    // simulation. If it fails, the unit's present list is untouched.
    Lists lists;
    if (!read_list_file(file.get(), *unit, lists)) return 1;
    std::lock_guard lock(unit->linkLock);
    virt_t& virt = *unit->virt;
    // The file replaces the old list, where LIST and ELIST append. read_list_file never exceeds
    // kListMax, so the length fits.
    virt.listLen = static_cast<int32_t>(lists[0].size());
    // The old position could lie beyond the end of a shorter new list.
    virt.listPos = 0;
    // Swapping moves no samples, so the lock is held briefly. The old samples are freed with
    // `lists`, which is destroyed after the lock is released.
    for (int k = 0; k < 3; ++k) virt.rfield[k].swap(lists[k]);
    return 1;
}

int SCPI_VirtualArbitraryAlterS(scpi::Context& ctx) {
    const std::optional<double> factor = next_number(ctx);
    // Zero, negative and non-finite factors leave the list unchanged.
    if (!factor || !std::isfinite(*factor) || *factor <= 0) return 1;
    change_virtual(ctx, [&](vexa_t&, virt_t& virt) {
        for (auto& list : virt.rfield) {
            for (size_t i = 0; i < static_cast<size_t>(virt.listLen); ++i) {
                // Held at the ends of the sample type rather than wrapped.
                const double scaled = std::trunc(*factor * list[i]);
                list[i] = static_cast<int16_t>(
                    std::clamp<double>(scaled, std::numeric_limits<int16_t>::min(),
                                       std::numeric_limits<int16_t>::max()));
            }
        }
    });
    return 1;
}

int SCPI_VirtualArbitraryListQ(scpi::Context& ctx) {
    return answer_virtual(ctx, [&](virt_t& virt) {
        if (virt.listLen == 0) {
            returnNAN(ctx);
            return;
        }
        // Bounded by listLen, as clear_lists leaves an element that is not a sample. The values
        // come in triples X, Y, Z, the order the LIST setter accepts.
        for (size_t i = 0; i < static_cast<size_t>(virt.listLen); ++i) {
            for (const auto& list : virt.rfield) scpi::ResultInt32(ctx, list[i]);
        }
    });
}

int SCPI_VirtualArbitrarySamplesQ(scpi::Context& ctx) {
    // Counts triples, not single values: after LIST with six codes on an empty list the answer is
    // 2.
    return answer_virtual(ctx, [&](virt_t& virt) { scpi::ResultInt32(ctx, virt.listLen); });
}

int SCPI_VirtualArbitraryClearS(scpi::Context& ctx) {
    change_virtual(ctx, [](vexa_t&, virt_t& virt) { clear_lists(virt); });
    return 1;
}

// Only the tag tells ELIST (0) from LIST (1), as both use the same handler; the other handlers
// here do not read theirs.
constexpr scpi::CommandRow kRows[] = {
    {":VIRTual:CISerial?", SCPI_VirtualCIsQ, 0},
    {":VIRTual:CONnect", SCPI_VirtualCiConnectS, 0},
    {":VIRTual:DISConnect", SCPI_VirtualCiDisconnectS, 0},
    {":VIRTual:FPSerial", SCPI_VirtualFPSerialS, 0},
    {":VIRTual:FPSerial?", SCPI_VirtualFPSerialQ, 0},
    {":VIRTual:TEMPerature", SCPI_VirtualTemperatureS, 0},
    {":VIRTual:TEMPerature?", SCPI_VirtualTemperatureQ, 0},
    {":VIRTual:ADCTemperature", SCPI_VirtualTemperatureAdcS, 0},
    {":VIRTual:ADCTemperature?", SCPI_VirtualTemperatureAdcQ, 0},
    {":VIRTual:VOLTage", SCPI_VirtualVoltageS, 0},
    {":VIRTual:VOLTage?", SCPI_VirtualVoltageQ, 0},
    {":VIRTual:ACCeleration", SCPI_VirtualAccelerationS, 0},
    {":VIRTual:ACCeleration?", SCPI_VirtualAccelerationQ, 0},
    {":VIRTual:CW", SCPI_VirtualRSSIS, 0},
    {":VIRTual:CW?", SCPI_VirtualRSSIQ, 0},
    {":VIRTual:NOIse", SCPI_VirtualNoiseS, 0},
    {":VIRTual:NOIse?", SCPI_VirtualNoiseQ, 0},
    {":VIRTual:PULse", SCPI_VirtualPulseS, 0},
    {":VIRTual:PULse?", SCPI_VirtualPulseQ, 0},
    {":VIRTual:ELIST", SCPI_VirtualArbitraryAddS, 0},
    {":VIRTual:ELIST?", SCPI_VirtualArbitraryEListQ, 0},
    {":VIRTual:LIST", SCPI_VirtualArbitraryAddS, 1},
    {":VIRTual:LIST:FILE", SCPI_VirtualArbitraryReadFileS, 0},
    {":VIRTual:LIST:ALTER", SCPI_VirtualArbitraryAlterS, 0},
    {":VIRTual:LIST?", SCPI_VirtualArbitraryListQ, 0},
    {":VIRTual:LCNt?", SCPI_VirtualArbitrarySamplesQ, 0},
    {":VIRTual:LCLear", SCPI_VirtualArbitraryClearS, 0},
};

}  // namespace

std::span<const scpi::CommandRow> scpi_virtual_rows() {
    // The table has static storage, so the returned span stays valid for the life of the program.
    return kRows;
}
