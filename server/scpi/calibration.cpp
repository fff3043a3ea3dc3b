// The CALibration family: the external calibration of each unit switched and reported
// (certificates, time stamps), the per-client switch of the measurement log, and dumps
// of every intermediate table of the correction for any probe and mode of the
// calibration store. The dumps work on the shared scratch correction `testCorr`: each
// re-attaches it to the asked probe, selects the asked mode and interpolates where the
// query needs a table. Any step that fails answers one "NAN".
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "server/calibration/cal_data.h"
#include "server/calibration/correction.h"
#include "server/calibration/interpolation.h"
#include "server/link/correction_update.h"
#include "server/link/regdefs.h"
#include "server/link/vexa.h"
#include "server/scpi/command_shared.h"
#include "server/scpi/param_range.h"
#include "server/scpi/pprintf.h"
#include "server/scpi/scpi-def.h"
#include "server/scpi/selection.h"
#include "server/scpi/tcp_com.h"

namespace {

constexpr int kModes = 12;  // measurement modes 0 to 11
constexpr int kPlanes = 6;  // interpolation planes per power and axis
constexpr int kDoubleDigits = 9;
constexpr int kFloatDigits = 6;

// Positions of a dump query's numbers.
enum Arg { kSerial, kMode, kFrequency, kAdcTemp, kFlag, kAxis, kCode };

using Args = std::span<const double>;

// Where an interpolation takes its ADC temperature from.
enum class Interp { None, Given, TemMeasurement };

struct DumpSpec {
    int numbers = 2;             // serial, mode and the rest in Arg order
    bool optional = false;       // the numbers may be absent (then "NAN", no error)
    bool resetExternal = false;  // re-attach with flag 1, not with testCorr's flag
    bool flagParam = false;      // the kFlag number selects and interpolates
    Interp interp = Interp::None;
};

using DumpWriter = void (*)(scpi::Context&, const corr_t&, Args);

// `testCorr` attached to probe `serial` with `resetFlag` (its own flag when absent) and
// measurement mode `mode` selected with external flag `selectExt`; null when serial or
// mode is out of range or the selection fails. The mode is checked before any per-mode
// table is looked at.
corr_t* select_mode(scpi::Context& ctx, double serial, double mode,
                    std::optional<uint8_t> resetFlag, uint8_t selectExt) {
    const std::optional<int> s = integer_of<int>(serial);
    const std::optional<int> m = integer_in<int>(mode, 0, kModes - 1);
    if (!s || !m) return nullptr;
    command_shared_t& shared = scpi_shared(ctx);
    corr_t& c = shared.testCorr;
    resetTestCorr(c, shared.list.corrList, *s, resetFlag.value_or(c.useExtCal));
    if (correctionSetMode(c, *s, *m, -1, selectExt) != 1) return nullptr;
    return &c;
}

int dump(scpi::Context& ctx, const DumpSpec& d, DumpWriter write) {
    std::array<double, kCode + 1> args{};
    for (int i = 0; i < d.numbers; ++i) {
        const std::optional<double> n = next_number(ctx, !d.optional);
        if (!n) {
            returnNAN(ctx);
            return 1;
        }
        args[static_cast<size_t>(i)] = *n;
    }
    std::optional<uint8_t> flag;
    if (d.flagParam) {
        const std::optional<int64_t> x = integer_of<int64_t>(args[kFlag]);
        if (!x) {
            returnNAN(ctx);
            return 1;
        }
        flag = static_cast<uint8_t>(*x & 0xFF);
    }
    corr_t* c =
        select_mode(ctx, args[kSerial], args[kMode],
                    d.resetExternal ? std::optional<uint8_t>(1) : std::nullopt, flag.value_or(1));
    if (c == nullptr) {
        returnNAN(ctx);
        return 1;
    }
    if (d.interp != Interp::None) {
        const double t = d.interp == Interp::Given ? args[kAdcTemp] : c->tem->adcTemp;
        if (correctionInterpolate(*c, args[kFrequency], t, flag.value_or(c->useExtCal)) < 0) {
            returnNAN(ctx);
            return 1;
        }
    }
    write(ctx, *c, std::span<const double>(args.data(), static_cast<size_t>(d.numbers)));
    return 1;
}

// Sends `count` values as one result: formatted into the reused dump buffer as the
// result functions would write them, and written whole.
template <class Value>
void send_table(scpi::Context& ctx, int count, int digits, Value value) {
    std::string& text = scpi_shared(ctx).tableText;
    text.clear();
    char number[40];
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        const double v = value(i);
        if (!std::isfinite(v)) {
            text += "NAN";
            continue;
        }
        const auto [end, ec] =
            std::to_chars(number, number + sizeof number, v, std::chars_format::general, digits);
        text.append(number, end);
    }
    scpi::ResultText(ctx, text);
}

// Per power: the power, then per axis the six planes and the curve value of a block.
void send_planes(scpi::Context& ctx, const cal_tfp_t& tfp, const std::vector<int16_t>& planes,
                 const std::vector<int16_t>& curve) {
    const size_t n = tfp.calPowers.size();
    for (size_t i = 0; i < n; ++i) {
        scpi::ResultFloat(ctx, tfp.calPowers[i]);
        for (size_t a = 0; a < kLutAxes; ++a) {
            for (size_t p = 0; p < kPlanes; ++p)
                scpi::ResultInt32(ctx, planes[(p * n + i) * kLutAxes + a]);
            scpi::ResultInt32(ctx, curve[i * kLutAxes + a]);
        }
    }
}

// The power at a curve index; none (NAN) where the curve has no such point.
double power_at_index(const cal_tfp_t& tfp, int index) {
    if (index < 0 || static_cast<size_t>(index) >= tfp.calPowers.size()) return NAN;
    return tfp.calPowers[static_cast<size_t>(index)];
}

void tfp_temperatures(scpi::Context& ctx, const corr_t& c, Args) {
    for (int8_t t : c.tfp->calTemps) scpi::ResultInt32(ctx, t);
}

void tfp_adc_temps(scpi::Context& ctx, const corr_t& c, Args) {
    for (double t : c.tfp->adcTemps) scpi::ResultDouble(ctx, t);
}

void tfp_frequencies(scpi::Context& ctx, const corr_t& c, Args) {
    for (double f : c.tfp->calFreqs) scpi::ResultDouble(ctx, f);
}

void frequency_range(scpi::Context& ctx, const corr_t& c, Args) {
    scpi::ResultDouble(ctx, c.freqMin);
    scpi::ResultDouble(ctx, c.freqMax);
}

// The raw RSSI at a calibration point; 0 where frequency or temperature is none.
void tfp_reference(scpi::Context& ctx, const corr_t& c, Args args) {
    const cal_tfp_t& tfp = *c.tfp;
    cal_index_cache_t freqCache;
    cal_index_cache_t tempCache;
    const int f = calIndexOf(std::span<const double>(tfp.calFreqs), args[kFrequency], freqCache);
    const int t = calIndexOf(std::span<const int8_t>(tfp.calTemps), args[kAdcTemp], tempCache);
    for (size_t i = 0; i < tfp.calPowers.size(); ++i) {
        scpi::ResultFloat(ctx, tfp.calPowers[i]);
        for (size_t a = 0; a < kLutAxes; ++a) {
            const int16_t rssi = f < 0 || t < 0
                                     ? 0
                                     : tfp.calRssi[calRssiIndex(tfp, static_cast<size_t>(t),
                                                                static_cast<size_t>(f), i, a)];
            scpi::ResultInt32(ctx, rssi);
        }
    }
}

void tfp_interpolation(scpi::Context& ctx, const corr_t& c, Args) {
    send_planes(ctx, *c.tfp, c.actCorrTfpInterpol.interRssiT, c.actCorrTfpInterpol.interRssi);
}

void tfp_boundaries(scpi::Context& ctx, const corr_t& c, Args) {
    for (int a = 0; a < kLutAxes; ++a) {
        scpi::ResultDouble(ctx, power_at_index(*c.tfp, c.actCorrTfpInterpol.stretchLow[a]));
        scpi::ResultDouble(ctx, power_at_index(*c.tfp, c.actCorrTfpInterpol.stretchHigh[a]));
    }
}

void tfp_lut(scpi::Context& ctx, const corr_t& c, Args) {
    const std::vector<double>& p = c.actCorrTfpInterpol.powerOfCode;
    send_table(ctx, kLutAxes * kLutCodes, kDoubleDigits, [&p](int i) {
        return p[static_cast<size_t>(i % kLutAxes) * kLutCodes + static_cast<size_t>(i / kLutAxes)];
    });
}

void tfp_rssi(scpi::Context& ctx, const corr_t& c, Args) {
    for (int16_t r : c.tfp->calRssi) scpi::ResultInt32(ctx, r);
}

void tem_reference(scpi::Context& ctx, const corr_t& c, Args) {
    const cal_e_t& tem = *c.tem;
    for (size_t i = 0; i < tem.calFreqs.size(); ++i) {
        scpi::ResultDouble(ctx, tem.calFreqs[i]);
        for (size_t a = 0; a < kLutAxes; ++a) scpi::ResultInt32(ctx, tem.calRssi[i * kLutAxes + a]);
    }
}

void tem_adc_temp(scpi::Context& ctx, const corr_t& c, Args) {
    scpi::ResultDouble(ctx, c.tem->adcTemp);
}

void tem_field(scpi::Context& ctx, const corr_t& c, Args) {
    scpi::ResultDouble(ctx, c.tem->eRef);
}

void tem_rssi_at(scpi::Context& ctx, const corr_t& c, Args args) {
    for (int a = 0; a < kLutAxes; ++a)
        scpi::ResultDouble(ctx, correctionRssiInterpolateE(c, args[kFrequency], a));
}

void tem_interpolation(scpi::Context& ctx, const corr_t& c, Args) {
    send_planes(ctx, *c.tfp, c.actCorrEInterpol.interRssiT, c.actCorrEInterpol.interRssi);
}

void tem_reference_points(scpi::Context& ctx, const corr_t& c, Args) {
    for (int a = 0; a < kLutAxes; ++a) {
        scpi::ResultInt32(ctx, c.actCorrEInterpol.refRssi[a]);
        scpi::ResultDouble(ctx, c.actCorrEInterpol.refPower[a]);
    }
}

void tem_reference_powers(scpi::Context& ctx, const corr_t& c, Args) {
    for (double p : c.actCorrEInterpol.refPower) scpi::ResultDouble(ctx, p);
}

void field_lut(scpi::Context& ctx, const corr_t& c, Args) {
    const lut_t& lut = *newestLut(c);
    send_table(ctx, kLutAxes * kLutCodes, kFloatDigits,
               [&lut](int i) { return lut.E[i % kLutAxes][i / kLutAxes]; });
}

// The axis counts by its low 8 bits and the code by its low 16.
void field_at(scpi::Context& ctx, const corr_t& c, Args args) {
    const std::optional<int64_t> axis = integer_of<int64_t>(args[kAxis]);
    const std::optional<int64_t> code = integer_of<int64_t>(args[kCode]);
    const int64_t a = axis ? *axis & 0xFF : kLutAxes;
    const int64_t k = code ? *code & 0xFFFF : kLutCodes;
    if (a >= kLutAxes || k >= kLutCodes) {
        returnNAN(ctx);
        return;
    }
    scpi::ResultFloat(ctx, newestLut(c)->E[a][k]);
}

void tem_rssi(scpi::Context& ctx, const corr_t& c, Args) {
    for (int16_t r : c.tem->calRssi) scpi::ResultInt32(ctx, r);
}

constexpr DumpSpec kCalRssi{.numbers = 2, .optional = true, .resetExternal = true};
constexpr DumpSpec kAtFrequency{.numbers = 3};
constexpr DumpSpec kInterpolated{.numbers = 4, .interp = Interp::Given};
constexpr DumpSpec kWithFlag{.numbers = 5, .flagParam = true, .interp = Interp::Given};

int SCPI_CalibrationTfpTemperaturesQ(scpi::Context& ctx) {
    return dump(ctx, {}, tfp_temperatures);
}
int SCPI_CalibrationTfpAdcTempsQ(scpi::Context& ctx) {
    return dump(ctx, {}, tfp_adc_temps);
}
int SCPI_CalibrationTfpFrequenciesQ(scpi::Context& ctx) {
    return dump(ctx, {}, tfp_frequencies);
}
// The third number is read and not used.
int SCPI_CalibrationTfpFrequenciesRangeQ(scpi::Context& ctx) {
    return dump(ctx, kAtFrequency, frequency_range);
}
int SCPI_CalibrationTfpReferenceQ(scpi::Context& ctx) {
    return dump(ctx, {.numbers = 4}, tfp_reference);
}
int SCPI_CalibrationTfpInterpolationQ(scpi::Context& ctx) {
    return dump(ctx, kInterpolated, tfp_interpolation);
}
int SCPI_CalibrationTfpBoundariesQ(scpi::Context& ctx) {
    return dump(ctx, kInterpolated, tfp_boundaries);
}
int SCPI_CalibrationTfpLutQ(scpi::Context& ctx) {
    return dump(ctx, kInterpolated, tfp_lut);
}
int SCPI_CalibrationTfpRssiQ(scpi::Context& ctx) {
    return dump(ctx, kCalRssi, tfp_rssi);
}
int SCPI_CalibrationEfieldReferenceQ(scpi::Context& ctx) {
    return dump(ctx, {}, tem_reference);
}
int SCPI_CalibrationEfieldAdcTempQ(scpi::Context& ctx) {
    return dump(ctx, {}, tem_adc_temp);
}
int SCPI_CalibrationEfieldReferenceEQ(scpi::Context& ctx) {
    return dump(ctx, {}, tem_field);
}
int SCPI_CalibrationEfieldFInterpolateQ(scpi::Context& ctx) {
    return dump(ctx, kAtFrequency, tem_rssi_at);
}
int SCPI_CalibrationEfieldInterpolateQ(scpi::Context& ctx) {
    return dump(ctx, {.numbers = 3, .interp = Interp::TemMeasurement}, tem_interpolation);
}
int SCPI_CalibrationEfieldLutQ(scpi::Context& ctx) {
    return dump(ctx, kInterpolated, tem_reference_points);
}
int SCPI_CalibrationEfieldPowerReferenceQ(scpi::Context& ctx) {
    return dump(ctx, kInterpolated, tem_reference_powers);
}
int SCPI_CalibrationEfieldELutQ(scpi::Context& ctx) {
    return dump(ctx, kWithFlag, field_lut);
}
int SCPI_CalibrationEfieldELutAxisRSSIQ(scpi::Context& ctx) {
    return dump(ctx, {.numbers = 7, .flagParam = true, .interp = Interp::Given}, field_at);
}
int SCPI_CalibrationERssiQ(scpi::Context& ctx) {
    return dump(ctx, kCalRssi, tem_rssi);
}

// The external calibration of a probe, mode by mode and entry by entry.
int SCPI_CalibrationExtCalOverviewQ(scpi::Context& ctx) {
    const std::optional<double> serial = next_number(ctx);
    const corr_t* c = serial ? select_mode(ctx, *serial, 0, 1, 1) : nullptr;
    const cal_x_t* x = c != nullptr ? c->rawCalData->corrX.get() : nullptr;
    if (x == nullptr) {
        returnNAN(ctx);
        return 1;
    }
    // Each piece is short: a certificate name has at most 62 characters.
    char piece[512];
    std::snprintf(piece, sizeof piece, "ModeCount: %d", static_cast<int>(x->calXM.size()));
    std::string text = piece;
    for (const auto& m : x->calXM) {
        std::snprintf(piece, sizeof piece,
                      "\nMode %d: RefECnt %d, freqRange [%g, %g], timestamp %llu", m->mode,
                      static_cast<int>(m->calXME.size()), m->freqMin, m->freqMax,
                      static_cast<unsigned long long>(m->timestamp));
        text += piece;
        for (const auto& e : m->calXME) {
            const bool any = !e->calFreqs.empty();
            std::snprintf(piece, sizeof piece,
                          "\n\t refE %.2f V/m, avgtemp: %.2f \xC2\xB0"
                          "C, cert: %s, freqCnt: %d, timestamp %llu, freqRange [%g, %g]",
                          static_cast<double>(e->refE), e->avgTemp, e->certName,
                          static_cast<int>(e->calFreqs.size()),
                          static_cast<unsigned long long>(e->timestamp),
                          any ? e->calFreqs.front() : 0.0, any ? e->calFreqs.back() : 0.0);
            text += piece;
        }
    }
    scpi::ResultText(ctx, text);
    return 1;
}

// Only a TCP client has a logging flag; from the console nothing changes.
int SCPI_CalLoggingS(scpi::Context& ctx) {
    bool on = false;
    if (!scpi::ParamBool(ctx, on, true)) return 1;
    fd_buf_t* slot = callerSlot();
    if (slot == nullptr) return 1;
    slot->extCalLog = on ? 1 : 0;
    vexa_t* unit = selectedUnit(scpi_list(ctx));
    if (!on || unit == nullptr) return 1;
    const int mod = Vexa_getRegisterValue(*unit, regdef::MOD);
    if (mod != 0 && mod != 3) {
        pprintf(
            "ATTENTION: EXTERNAL CALIBRAITON ONLY ALLOWED FOR MODUS 0 OR MODUS 3, CURRENT MODE: "
            "%d!\n",
            mod);
    }
    return 1;
}

int SCPI_CalLoggingQ(scpi::Context& ctx) {
    const fd_buf_t* slot = callerSlot();
    scpi::ResultInt32(ctx, slot != nullptr ? slot->extCalLog : 0);
    return 1;
}

// With the laser off the flag waits for the next correction update; with the probe
// ready the correction follows at once; otherwise the unit is left as it is.
int SCPI_CalibrationUseExternalS(scpi::Context& ctx) {
    bool on = false;
    const bool given = scpi::ParamBool(ctx, on, true);
    const uint8_t flag = on ? 1 : 0;
    changeSelectedUnits(ctx, [&](vexa_t& unit) {
        if (!given) return;
        if (Vexa_getRegisterValue(unit, regdef::POWER_CTRL) == 0) {
            std::lock_guard value(unit.valueLock);
            unit.corr.useExtCal = flag;
        } else if (ProbeOk(scpi_list(ctx))) {
            // The order of every caller of the correction update.
            std::lock_guard trig(unit.trigLock);
            std::lock_guard value(unit.valueLock);
            updateCorrectionData(unit, unit.actMode, unit.frequency, flag);
        }
    });
    return 1;
}

int SCPI_CalibrationUseExternalQ(scpi::Context& ctx) {
    return answer_units(ctx, Gate::Unit, Lock::Value, 1, [](scpi::Context& c, vexa_t& unit) {
        scpi::ResultInt32(c, unit.corr.useExtCal);
    });
}

void undefined(scpi::Context& ctx) {
    scpi::ResultText(ctx, "undefined");
}

// The certificate names of the selected external mode, refE ascending, as one text.
int SCPI_CalibrationExternalCertQ(scpi::Context& ctx) {
    forEachSelectedUnit(
        ctx,
        [](scpi::Context& c, vexa_t& unit) {
            if (!ProbeOk(scpi_list(c))) {
                undefined(c);
                return;
            }
            std::optional<std::string> names;
            {
                std::lock_guard value(unit.valueLock);
                if (const cal_x_m_t* m = unit.corr.extMode) {
                    names.emplace();
                    for (const auto& e : m->calXME) {
                        if (e != m->calXME.front()) *names += ';';
                        *names += e->certName;
                    }
                }
            }
            if (names) {
                scpi::ResultText(c, *names);
            } else {
                undefined(c);
            }
        },
        undefined, undefined);
    return 1;
}

void nan_twice(scpi::Context& ctx) {
    returnNAN(ctx);
    returnNAN(ctx);
}

// The in-house calibration time and the latest external one, seconds since 1904.
int SCPI_CalibrationTimeStampQ(scpi::Context& ctx) {
    forEachSelectedUnit(
        ctx,
        [](scpi::Context& c, vexa_t& unit) {
            uint64_t stamps[2] = {0, 0};
            if (ProbeOk(scpi_list(c))) {
                std::lock_guard value(unit.valueLock);
                const corr_t& corr = unit.corr;
                if (actInterpolOk(corr) != 0) {
                    stamps[0] = corr.calTimestamp != nullptr ? *corr.calTimestamp : 0;
                    stamps[1] = corr.extMode != nullptr ? corr.extMode->timestamp : 0;
                }
            }
            for (uint64_t s : stamps) {
                if (s == 0) {
                    returnNAN(c);
                } else {
                    scpi::ResultText(c, std::to_string(s));
                }
            }
        },
        nan_twice);
    return 1;
}

constexpr scpi::CommandRow kRows[] = {
    {":CALibration:LOGging", SCPI_CalLoggingS, 0},
    {":CALibration:LOGging?", SCPI_CalLoggingQ, 0},
    {":CALibration:EXTernal", SCPI_CalibrationUseExternalS, 0},
    {":CALibration:EXTernal?", SCPI_CalibrationUseExternalQ, 0},
    {":CALibration:CERTificate?", SCPI_CalibrationExternalCertQ, 0},
    {":CALibration:TStamp?", SCPI_CalibrationTimeStampQ, 0},
    {":CALibration:TFP:CALTemperatures?", SCPI_CalibrationTfpTemperaturesQ, 0},
    {":CALibration:TFP:ADCTemps?", SCPI_CalibrationTfpAdcTempsQ, 0},
    {":CALibration:TFP:CALFrequencies?", SCPI_CalibrationTfpFrequenciesQ, 0},
    {":CALibration:FREQuencies:RANge?", SCPI_CalibrationTfpFrequenciesRangeQ, 0},
    {":CALibration:TFP:REFerence?", SCPI_CalibrationTfpReferenceQ, 0},
    {":CALibration:TFP:INTerpolate?", SCPI_CalibrationTfpInterpolationQ, 0},
    {":CALibration:TFP:BOUNdaries?", SCPI_CalibrationTfpBoundariesQ, 0},
    {":CALibration:TFP:LUTable?", SCPI_CalibrationTfpLutQ, 0},
    {":CALibration:TFP:CALRssi?", SCPI_CalibrationTfpRssiQ, 0},
    {":CALibration:Efield:REFerence?", SCPI_CalibrationEfieldReferenceQ, 0},
    {":CALibration:Efield:ADCTemp?", SCPI_CalibrationEfieldAdcTempQ, 0},
    {":CALibration:Efield:EREFerence?", SCPI_CalibrationEfieldReferenceEQ, 0},
    {":CALibration:Efield:FINTerpolate?", SCPI_CalibrationEfieldFInterpolateQ, 0},
    {":CALibration:Efield:INTerpolate?", SCPI_CalibrationEfieldInterpolateQ, 0},
    {":CALibration:Efield:LUTable?", SCPI_CalibrationEfieldLutQ, 0},
    {":CALibration:Efield:PREFerence?", SCPI_CalibrationEfieldPowerReferenceQ, 0},
    {":CALibration:Efield:ELUTable?", SCPI_CalibrationEfieldELutQ, 0},
    {":CALibration:Efield:ARELUTable?", SCPI_CalibrationEfieldELutAxisRSSIQ, 0},
    {":CALibration:E:CALRssi?", SCPI_CalibrationERssiQ, 0},
    {":CALibration:EXTernal:OVErview?", SCPI_CalibrationExtCalOverviewQ, 0},
};

}  // namespace

std::span<const scpi::CommandRow> scpi_calibration_rows() {
    return kRows;
}
