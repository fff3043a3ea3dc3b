// The MEASure family: the latest values that each unit's acquisition thread keeps, the
// field strength per axis and as magnitude, the limits of the active look-up table,
// the filtered RSSI, the interface unit's sensors, the probe's acceleration,
// temperature, voltage, mode and identity; and the field-strength, video-bandwidth,
// acceleration and laser-current settings. Queries answer once per addressed unit,
// "NAN" in place of every value a unit cannot give; setters answer nothing.
#include "server/scpi/measure.h"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <optional>
#include <span>

#include "server/calibration/correction.h"
#include "server/link/CI_Polling.h"
#include "server/link/extCalLogging.h"
#include "server/link/fifo_parser.h"
#include "server/link/regdefs.h"
#include "server/link/vexa.h"
#include "server/scpi/binary.h"
#include "server/scpi/param_range.h"
#include "server/scpi/scpi-def.h"
#include "server/scpi/selection.h"
#include "server/scpi/tcp_com.h"

double lis3dhReg2Volt(int code) {
    return (code - 1815) * 0.00031 + 2;
}

namespace {

constexpr int kAxisY = 1;
constexpr int kAxesXYZ = 5;            // the three axes without the magnitude
constexpr double kAccelRate = 1300.0;  // acceleration samples per second
constexpr double kAccelZero = 1e-6;
constexpr double kLaserCodesPerAmpere = 8192.0;
constexpr double kLaserCodeMax = 0xFFFF;  // ILAS_TARGET is 16 bits wide

double magnitude(double x, double y, double z) {
    return std::sqrt(x * x + y * y + z * z);
}

// The value count of an axis tag: four for all, one otherwise.
int values_of(int tag) {
    int first = 0;
    int last = 0;
    int count = 0;
    get_axis_range(tag, first, last, count);
    return count;
}

// Runs `change` with the setting on every addressed unit; a missing or ignored setting
// changes nothing, but the selector is still read.
template <class T, class Change>
int change_units(scpi::Context& ctx, std::optional<T> value, Change change) {
    changeSelectedUnits(ctx, [&](vexa_t& unit) {
        if (value) change(unit, *value);
    });
    return 1;
}

// A frequency setting: below 0 (and NaN) it is ignored like a missing one.
std::optional<double> frequency(scpi::Context& ctx) {
    std::optional<double> f = next_number(ctx);
    if (f && !(*f >= 0)) f.reset();
    return f;
}

// Field strength: tags 0 to 2 an axis, 3 the magnitude, 4 all four values.
int SCPI_MeasureProbeEQ(scpi::Context& ctx) {
    const int tag = scpi::CommandTag(ctx);
    return answer_units(
        ctx, Gate::Correction, Lock::Value, values_of(tag), [tag](scpi::Context& c, vexa_t& unit) {
            const float* e = unit.efield;
            const bool yOnly = unit.actMode >= kFirstYOnlyMode;
            if (tag == kAxisAll) {
                for (int a = 0; a < kAxes; ++a) scpi::ResultFloat(c, static_cast<float>(e[a]));
                scpi::ResultFloat(c, static_cast<float>(magnitude(e[0], e[1], e[2])));
            } else if (yOnly && tag != kAxisY) {
                returnNAN(c);
            } else if (tag == kAxisMagnitude) {
                scpi::ResultDouble(c, magnitude(e[0], e[1], e[2]));
            } else {
                scpi::ResultFloat(c, static_cast<float>(e[tag]));
            }
            // Also for a "NAN" of the mode: the line documents the reading behind it. Still
            // under valueLock, so the line holds the values of the reply.
            if (logExtCalData() != 0)
                writeLineToExtCalLogFile(unit, static_cast<uint32_t>(tag), scpi_list(c).fwRevision);
        });
}

// The field strength that RSSI code `code` maps to in the newest table, per axis tag.
int answer_table_limit(scpi::Context& ctx, int code) {
    const int tag = scpi::CommandTag(ctx);
    return answer_units(
        ctx, Gate::Correction, Lock::Value, values_of(tag),
        [tag, code](scpi::Context& c, vexa_t& unit) {
            const lut_t& lut = *newestLut(unit.corr);
            const double e[kAxes] = {lut.E[0][code], lut.E[1][code], lut.E[2][code]};
            if (tag < kAxes) {
                scpi::ResultDouble(c, e[tag]);
                return;
            }
            if (tag == kAxisAll) {
                for (double v : e) scpi::ResultDouble(c, v);
            }
            scpi::ResultDouble(c, magnitude(e[0], e[1], e[2]));
        });
}

int SCPI_MeasureProbeMinEQ(scpi::Context& ctx) {
    return answer_table_limit(ctx, 0);
}
int SCPI_MeasureProbeMaxEQ(scpi::Context& ctx) {
    return answer_table_limit(ctx, kLutMaxCode);
}

// One double per unit, read by `read` with `lock` held once `gate` passed.
template <class Read>
int answer_double(scpi::Context& ctx, Gate gate, Lock lock, Read read) {
    return answer_units(ctx, gate, lock, 1,
                        [&](scpi::Context& c, vexa_t& unit) { scpi::ResultDouble(c, read(unit)); });
}

template <class Read>
int answer_int(scpi::Context& ctx, Gate gate, Lock lock, Read read) {
    return answer_units(ctx, gate, lock, 1,
                        [&](scpi::Context& c, vexa_t& unit) { scpi::ResultInt32(c, read(unit)); });
}

int SCPI_MeasureProbeELPfrequencyS(scpi::Context& ctx) {
    return change_units(ctx, frequency(ctx), [](vexa_t& unit, double f) {
        std::lock_guard lock(unit.valueLock);
        unit.lpFrequency = f;
        if (unit.actMode >= 0) unit.lpCoeff = eB1Calc(unit, f);
    });
}

int SCPI_MeasureProbeELPfrequencyQ(scpi::Context& ctx) {
    return answer_double(ctx, Gate::Unit, Lock::Value,
                         [](const vexa_t& unit) { return unit.lpFrequency; });
}

// While the bandwidth follows the frequency, a setting has no effect.
int SCPI_MeasureProbeVBWS(scpi::Context& ctx) {
    return change_units(ctx, frequency(ctx), [](vexa_t& unit, double f) {
        std::lock_guard lock(unit.valueLock);
        if (unit.autoVBW != 0) return;
        unit.vbw = f;
        if (unit.actMode >= 0) unit.vbwCoeff = eB1Calc(unit, f);
    });
}

int SCPI_MeasureProbeVBWQ(scpi::Context& ctx) {
    return answer_double(ctx, Gate::Unit, Lock::Value, [](const vexa_t& unit) { return unit.vbw; });
}

int SCPI_MeasureProbeAutoVBWS(scpi::Context& ctx) {
    bool on = false;
    std::optional<bool> value;
    if (scpi::ParamBool(ctx, on, true)) value = on;
    return change_units(ctx, value, [](vexa_t& unit, bool v) {
        std::lock_guard lock(unit.valueLock);
        unit.autoVBW = v ? 1 : 0;
    });
}

int SCPI_MeasureProbeAutoVBWQ(scpi::Context& ctx) {
    return answer_int(ctx, Gate::Unit, Lock::Value,
                      [](const vexa_t& unit) { return unit.autoVBW; });
}

// The filtered RSSI: tags 0 to 2 an axis, 5 all three.
int SCPI_MeasureProbeRssiQ(scpi::Context& ctx) {
    const int tag = scpi::CommandTag(ctx);
    const int count = tag == kAxesXYZ ? kAxes : 1;
    return answer_units(ctx, Gate::Probe, Lock::Value, count,
                        [tag](scpi::Context& c, vexa_t& unit) {
                            if (tag != kAxesXYZ) {
                                scpi::ResultDouble(c, unit.rssi[tag]);
                                return;
                            }
                            for (double r : unit.rssi) scpi::ResultDouble(c, r);
                        });
}

// One interface-unit sensor: register field `slot` through its conversion.
int answer_sensor(scpi::Context& ctx, int slot, double (*convert)(int)) {
    return answer_double(ctx, Gate::Unit, Lock::None, [slot, convert](vexa_t& unit) {
        return convert(Vexa_getRegisterValue(unit, slot));
    });
}

int SCPI_MeasureCiTcoldQ(scpi::Context& ctx) {
    return answer_sensor(ctx, regdef::T_COLD, adcReg2temp);
}
int SCPI_MeasureCiThotQ(scpi::Context& ctx) {
    return answer_sensor(ctx, regdef::T_HOT, adcReg2temp);
}
int SCPI_MeasureCiVpeltQ(scpi::Context& ctx) {
    return answer_sensor(ctx, regdef::VPELT, adcReg2Voltage);
}
int SCPI_MeasureCiIPeltQ(scpi::Context& ctx) {
    return answer_sensor(ctx, regdef::IPELT, adcReg2Current);
}
int SCPI_MeasureCiVSwitchLasQ(scpi::Context& ctx) {
    return answer_sensor(ctx, regdef::VLASSWP, adcReg2Voltage);
}
int SCPI_MeasureCiVLinLasQ(scpi::Context& ctx) {
    return answer_sensor(ctx, regdef::VLAS, adcReg2Voltage);
}
int SCPI_MeasureCiILasQ(scpi::Context& ctx) {
    return answer_sensor(ctx, regdef::ILAS, adcReg2Current);
}

// The target current as its register code; currents below 0 (and NaN) and those whose
// code does not fit the 16-bit field are ignored, since the field would keep only the
// low bits of the code.
int SCPI_MeasureCiILasS(scpi::Context& ctx) {
    std::optional<double> code;
    if (const std::optional<double> current = next_number(ctx)) {
        const double c = std::trunc(*current * kLaserCodesPerAmpere);
        if (c >= 0 && c <= kLaserCodeMax) code = c;
    }
    return change_units(ctx, code, [](vexa_t& unit, double c) {
        Vexa_setRegisterValue(unit, regdef::ILAS_TARGET, static_cast<int>(c));
    });
}

// The fibre-link magnitudes, with the laser current for LASERLINK (tag 1).
int SCPI_MeasureCiMagQ(scpi::Context& ctx) {
    const bool withCurrent = scpi::CommandTag(ctx) == 1;
    return answer_units(ctx, Gate::Unit, Lock::None, withCurrent ? 3 : 2,
                        [withCurrent](scpi::Context& c, vexa_t& unit) {
                            scpi::ResultInt32(c, Vexa_getRegisterValue(unit, regdef::MAGA));
                            scpi::ResultInt32(c, Vexa_getRegisterValue(unit, regdef::MAGB));
                            if (withCurrent)
                                scpi::ResultDouble(
                                    c, adcReg2Current(Vexa_getRegisterValue(unit, regdef::ILAS)));
                        });
}

// The probe's sensor axes lie turned against its field axes: X is the sensor's second
// axis, Y its first negated, Z its third. A value too small to matter keeps its sign,
// so that no "-0" is answered.
int SCPI_MeasureProbeAccQ(scpi::Context& ctx) {
    const int tag = scpi::CommandTag(ctx);
    return answer_double(ctx, Gate::Probe, Lock::Value, [tag](const vexa_t& unit) {
        if (tag == 0) return unit.accel[1];
        if (tag == kAxisY)
            return std::fabs(unit.accel[0]) < kAccelZero ? unit.accel[0] : -unit.accel[0];
        return unit.accel[2];
    });
}

// The acquisition thread smooths with the coefficient, so both change under valueLock.
int SCPI_MeasureProbeAccLPfrequencyS(scpi::Context& ctx) {
    return change_units(ctx, frequency(ctx), [](vexa_t& unit, double f) {
        std::lock_guard lock(unit.valueLock);
        unit.accelLpFrequency = f;
        unit.accelCoeff = std::exp(-2 * std::numbers::pi * f / kAccelRate);
    });
}

int SCPI_MeasureProbeAccLPfrequencyQ(scpi::Context& ctx) {
    return answer_double(ctx, Gate::Unit, Lock::Value,
                         [](const vexa_t& unit) { return unit.accelLpFrequency; });
}

int SCPI_MeasureProbeModeQ(scpi::Context& ctx) {
    return answer_int(ctx, Gate::Probe, Lock::Value,
                      [](const vexa_t& unit) { return unit.actMode; });
}

int SCPI_MeasureProbeTempQ(scpi::Context& ctx) {
    return answer_double(ctx, Gate::Probe, Lock::Value,
                         [](const vexa_t& unit) { return lis3dhReg2Temp(unit.probeTemp); });
}

// Before the first probe temperature has been averaged there is none.
int SCPI_MeasureProbeAverageTempQ(scpi::Context& ctx) {
    return answer_double(ctx, Gate::Probe, Lock::Value, [](const vexa_t& unit) {
        return unit.adcTemp > 0 ? lis3dhReg2Temp(unit.adcTemp) : NAN;
    });
}

int SCPI_MeasureProbeVoltQ(scpi::Context& ctx) {
    return answer_double(ctx, Gate::Unit, Lock::Value,
                         [](const vexa_t& unit) { return lis3dhReg2Volt(unit.probeVoltage); });
}

int SCPI_MeasureProbeRevisionQ(scpi::Context& ctx) {
    return answer_int(ctx, Gate::Probe, Lock::Value,
                      [](const vexa_t& unit) { return unit.fpVersion; });
}

// Whether the probe's calibration allows the combined modes; unknown without data.
int SCPI_MeasureProbeInterleaveCabableQ(scpi::Context& ctx) {
    return answer_units(ctx, Gate::Probe, Lock::Value, 1, [](scpi::Context& c, vexa_t& unit) {
        const cal_data_t* data = unit.corr.rawCalData;
        if (unit.corr.state != 1 || data == nullptr) {
            returnNAN(c);
            return;
        }
        scpi::ResultInt32(c, data->lowFreqFlag == 0 ? 1 : 0);
    });
}

int SCPI_MeasureProbeTimerQ(scpi::Context& ctx) {
    return answer_int(ctx, Gate::Probe, Lock::Trigger,
                      [](const vexa_t& unit) { return unit.probeTimer; });
}

// Each row's handler by its own name over the shared handlers, which tell the rows apart
// by their tags.
int SCPI_MeasureProbeEMagQ(scpi::Context& ctx) {
    return SCPI_MeasureProbeEQ(ctx);
}
int SCPI_MeasureProbeEAllQ(scpi::Context& ctx) {
    return SCPI_MeasureProbeEQ(ctx);
}
int SCPI_MeasureProbeMinEMagQ(scpi::Context& ctx) {
    return SCPI_MeasureProbeMinEQ(ctx);
}
int SCPI_MeasureProbeMinEAllQ(scpi::Context& ctx) {
    return SCPI_MeasureProbeMinEQ(ctx);
}
int SCPI_MeasureProbeMaxEMagQ(scpi::Context& ctx) {
    return SCPI_MeasureProbeMaxEQ(ctx);
}
int SCPI_MeasureProbeMaxEAllQ(scpi::Context& ctx) {
    return SCPI_MeasureProbeMaxEQ(ctx);
}
int SCPI_MeasureProbeRssiAllQ(scpi::Context& ctx) {
    return SCPI_MeasureProbeRssiQ(ctx);
}
int SCPI_MeasureCiLaserLinkQ(scpi::Context& ctx) {
    return SCPI_MeasureCiMagQ(ctx);
}

constexpr scpi::CommandRow kRows[] = {
    {":MEASure[:PRObe]:Efield:X?", SCPI_MeasureProbeEQ, 0},
    {":MEASure[:FProbe][:Efield]:X?", SCPI_MeasureProbeEQ, 0},
    {":MEASure[:PRObe]:Efield:Y?", SCPI_MeasureProbeEQ, 1},
    {":MEASure[:FProbe][:Efield]:Y?", SCPI_MeasureProbeEQ, 1},
    {":MEASure[:PRObe]:Efield:Z?", SCPI_MeasureProbeEQ, 2},
    {":MEASure[:FProbe][:Efield]:Z?", SCPI_MeasureProbeEQ, 2},
    {":MEASure[:PRObe]:Efield:MAGnitude?", SCPI_MeasureProbeEMagQ, kAxisMagnitude},
    {":MEASure[:FProbe][:Efield]:MAGnitude?", SCPI_MeasureProbeEMagQ, kAxisMagnitude},
    {":MEASure[:PRObe]:Efield:ALL?", SCPI_MeasureProbeEAllQ, kAxisAll},
    {":MEASure[:FProbe][:Efield]:ALL?", SCPI_MeasureProbeEAllQ, kAxisAll},
    {":MEASure[:PRObe]:Efield:MINX?", SCPI_MeasureProbeMinEQ, 0},
    {":MEASure[:FProbe][:Efield]:MINX?", SCPI_MeasureProbeMinEQ, 0},
    {":MEASure[:PRObe]:Efield:MINY?", SCPI_MeasureProbeMinEQ, 1},
    {":MEASure[:FProbe][:Efield]:MINY?", SCPI_MeasureProbeMinEQ, 1},
    {":MEASure[:PRObe]:Efield:MINZ?", SCPI_MeasureProbeMinEQ, 2},
    {":MEASure[:FProbe][:Efield]:MINZ?", SCPI_MeasureProbeMinEQ, 2},
    {":MEASure[:PRObe]:Efield:MINMAGnitude?", SCPI_MeasureProbeMinEMagQ, kAxisMagnitude},
    {":MEASure[:FProbe][:Efield]:MINMAGnitude?", SCPI_MeasureProbeMinEMagQ, kAxisMagnitude},
    {":MEASure[:PRObe]:Efield:MINALL?", SCPI_MeasureProbeMinEAllQ, kAxisAll},
    {":MEASure[:FProbe][:Efield]:MINALL?", SCPI_MeasureProbeMinEAllQ, kAxisAll},
    {":MEASure[:PRObe]:Efield:MAXX?", SCPI_MeasureProbeMaxEQ, 0},
    {":MEASure[:FProbe][:Efield]:MAXX?", SCPI_MeasureProbeMaxEQ, 0},
    {":MEASure[:PRObe]:Efield:MAXY?", SCPI_MeasureProbeMaxEQ, 1},
    {":MEASure[:FProbe][:Efield]:MAXY?", SCPI_MeasureProbeMaxEQ, 1},
    {":MEASure[:PRObe]:Efield:MAXZ?", SCPI_MeasureProbeMaxEQ, 2},
    {":MEASure[:FProbe][:Efield]:MAXZ?", SCPI_MeasureProbeMaxEQ, 2},
    {":MEASure[:PRObe]:Efield:MAXMAGnitude?", SCPI_MeasureProbeMaxEMagQ, kAxisMagnitude},
    {":MEASure[:FProbe][:Efield]:MAXMAGnitude?", SCPI_MeasureProbeMaxEMagQ, kAxisMagnitude},
    {":MEASure[:PRObe]:Efield:MAXALL?", SCPI_MeasureProbeMaxEAllQ, kAxisAll},
    {":MEASure[:FProbe][:Efield]:MAXALL?", SCPI_MeasureProbeMaxEAllQ, kAxisAll},
    {":MEASure[:PRObe]:Efield:LPFrequency", SCPI_MeasureProbeELPfrequencyS, 0},
    {":MEASure[:FProbe][:Efield]:LPFrequency", SCPI_MeasureProbeELPfrequencyS, 0},
    {":MEASure[:PRObe]:Efield:LPFrequency?", SCPI_MeasureProbeELPfrequencyQ, 0},
    {":MEASure[:FProbe][:Efield]:LPFrequency?", SCPI_MeasureProbeELPfrequencyQ, 0},
    {":MEASure[:FProbe][:Efield]:VBW", SCPI_MeasureProbeVBWS, 0},
    {":MEASure[:FProbe][:Efield]:VBW?", SCPI_MeasureProbeVBWQ, 0},
    {":MEASure[:FProbe][:Efield]:AUTOVBW", SCPI_MeasureProbeAutoVBWS, 0},
    {":MEASure[:FProbe][:Efield]:AUTOVBW?", SCPI_MeasureProbeAutoVBWQ, 0},
    {":MEASure[:PRObe]:RSsi:X?", SCPI_MeasureProbeRssiQ, 0},
    {":MEASure[:FProbe]:RSsi:X?", SCPI_MeasureProbeRssiQ, 0},
    {":MEASure[:PRObe]:RSsi:Y?", SCPI_MeasureProbeRssiQ, 1},
    {":MEASure[:FProbe]:RSsi:Y?", SCPI_MeasureProbeRssiQ, 1},
    {":MEASure[:PRObe]:RSsi:Z?", SCPI_MeasureProbeRssiQ, 2},
    {":MEASure[:FProbe]:RSsi:Z?", SCPI_MeasureProbeRssiQ, 2},
    {":MEASure[:FProbe]:RSsi:ALL?", SCPI_MeasureProbeRssiAllQ, kAxesXYZ},
    {":MEASure:CInterface:TCold?", SCPI_MeasureCiTcoldQ, 0},
    {":MEASure:CInterface:THot?", SCPI_MeasureCiThotQ, 0},
    {":MEASure:CInterface:VPeltier?", SCPI_MeasureCiVpeltQ, 0},
    {":MEASure:CInterface:IPeltier?", SCPI_MeasureCiIPeltQ, 0},
    {":MEASure:CInterface:VSWLaser?", SCPI_MeasureCiVSwitchLasQ, 0},
    {":MEASure:CInterface:VLINLaser?", SCPI_MeasureCiVLinLasQ, 0},
    {":MEASure:CInterface:ILaser?", SCPI_MeasureCiILasQ, 0},
    {":MEASure:CInterface:ILaser", SCPI_MeasureCiILasS, 0},
    {":MEASure:CInterface:MAGnitude?", SCPI_MeasureCiMagQ, 0},
    {":MEASure:CInterface:LASERLINK?", SCPI_MeasureCiLaserLinkQ, 1},
    {":MEASure[:PRObe]:ACCeleration:X?", SCPI_MeasureProbeAccQ, 0},
    {":MEASure[:FProbe]:ACCeleration:X?", SCPI_MeasureProbeAccQ, 0},
    {":MEASure[:PRObe]:ACCeleration:Y?", SCPI_MeasureProbeAccQ, 1},
    {":MEASure[:FProbe]:ACCeleration:Y?", SCPI_MeasureProbeAccQ, 1},
    {":MEASure[:PRObe]:ACCeleration:Z?", SCPI_MeasureProbeAccQ, 2},
    {":MEASure[:FProbe]:ACCeleration:Z?", SCPI_MeasureProbeAccQ, 2},
    {":MEASure[:PRObe]:ACCeleration:LPFrequency", SCPI_MeasureProbeAccLPfrequencyS, 0},
    {":MEASure[:FProbe]:ACCeleration:LPFrequency", SCPI_MeasureProbeAccLPfrequencyS, 0},
    {":MEASure[:PRObe]:ACCeleration:LPFrequency?", SCPI_MeasureProbeAccLPfrequencyQ, 0},
    {":MEASure[:FProbe]:ACCeleration:LPFrequency?", SCPI_MeasureProbeAccLPfrequencyQ, 0},
    {":MEASure[:PRObe]:MODe?", SCPI_MeasureProbeModeQ, 0},
    {":MEASure[:FProbe]:MODe?", SCPI_MeasureProbeModeQ, 0},
    {":MEASure[:PRObe]:TEMPerature?", SCPI_MeasureProbeTempQ, 0},
    {":MEASure[:FProbe]:TEMPerature?", SCPI_MeasureProbeTempQ, 0},
    {":MEASure[:PRObe]:ATEMPerature?", SCPI_MeasureProbeAverageTempQ, 0},
    {":MEASure[:FProbe]:ATEMPerature?", SCPI_MeasureProbeAverageTempQ, 0},
    {":MEASure[:PRObe]:VOLTage?", SCPI_MeasureProbeVoltQ, 0},
    {":MEASure[:FProbe]:VOLTage?", SCPI_MeasureProbeVoltQ, 0},
    {":MEASure[:PRObe]:SERialnumber?", SCPI_MeasureProbeSerialNumberQ, 0},
    {":MProbe:GET?", SCPI_MeasureProbeSerialNumberQ, 0},
    {":MEASure[:FProbe]:SERialnumber?", SCPI_MeasureProbeSerialNumberQ, 0},
    {":MEASure[:PRObe]:REVision?", SCPI_MeasureProbeRevisionQ, 0},
    {":MEASure[:FProbe]:REVision?", SCPI_MeasureProbeRevisionQ, 0},
    {":MEASure[:FProbe]:ICapable?", SCPI_MeasureProbeInterleaveCabableQ, 0},
    {":MEASure[:PRObe]:TIMer?", SCPI_MeasureProbeTimerQ, 0},
    {":MEASure[:FProbe]:TIMer?", SCPI_MeasureProbeTimerQ, 0},
    {":MEASure:BINary?", SCPI_BinaryStateQ, 0},
    {":MEASure:BINary:POSitions?", SCPI_BinaryPositionsQ, 0},
};

}  // namespace

int SCPI_MeasureProbeSerialNumberQ(scpi::Context& ctx) {
    return answer_int(ctx, Gate::Probe, Lock::Value,
                      [](const vexa_t& unit) { return unit.fpSerial.load(); });
}

std::span<const scpi::CommandRow> scpi_measure_rows() {
    return kRows;
}
