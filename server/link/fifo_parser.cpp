// The FIFO word parser. A pass walks the whole words queued in the receive ring under
// the unit's trigger and value locks; the laser state is read once before, so a pass
// either follows the probe or resets everything the probe reported. A run of data words
// keeps the statistics lock and fills the trigger record through its lane, so that a
// triple costs no lock and, mostly, no call.
#include "server/link/fifo_parser.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>

#include "platform/os/clock.h"
#include "server/calibration/lut_cache.h"
#include "server/calibration/statistics.h"
#include "server/link/correction_update.h"
#include "server/link/debug_flags.h"
#include "server/link/regdefs.h"
#include "server/link/streaming.h"
#include "server/link/trigger.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "server/scpi/pprintf.h"

namespace {

constexpr double kModeRate[12] = {500000, 80000,  500000,  500000,  600000,  96000,
                                  600000, 600000, 2000000, 2000000, 2000000, 2000000};
// Corner frequencies at or below this switch a filter off.
constexpr double kFilterOff = 1e-6;

constexpr int kLfTimer = 0;
constexpr int kLfTemp = 4;
constexpr int kLfMode = 5;
constexpr int kLfVoltage = 6;
constexpr int kLfSerial = 7;

double filter_coeff(double f, int mode) {
    return std::exp(-2.0 * std::numbers::pi * f / modeSampleRate(mode));
}

bool is_control(uint16_t w) {
    return (w & 0xF800) == 0xD800;
}

// What a run of data words keeps from one triple to the next. Any other word, and the end
// of the pass, ends the run first: what it does may take the statistics lock or read and
// change the trigger record.
struct run_t {
    explicit run_t(vexa_t& v) : v(v), stat(v.statLock, std::defer_lock) {}
    void end() {
        if (stat.owns_lock()) stat.unlock();
        if (lane.room != 0) triggerCloseLane(v, lane);
    }
    vexa_t& v;
    std::unique_lock<std::mutex> stat;
    trig_lane_t lane;
};

void update_correction(vexa_t& v) {
    updateCorrectionData(v, v.actMode, v.frequency, v.corr.useExtCal);
}

// The filtered value as a table index. The filter keeps values within the code range,
// so anything outside means a broken filter state: it is reported and clamped rather
// than allowed to index past a table.
uint16_t code_of(const vexa_t& v, int axis, float x) {
    if (x >= 0.0f && x < static_cast<float>(kLutCodes)) return static_cast<uint16_t>(x);
    const double t = std::isnan(x) ? 0.0 : std::fmin(std::fmax(std::trunc(x), 0.0), 4294967295.0);
    printf("\nERROR %d: vbwRSSI of axis %d : %u  (%.4f)\n", v.ciSerial, axis,
           static_cast<unsigned>(t), static_cast<double>(x));
    return x >= static_cast<float>(kLutCodes) ? kLutMaxCode : 0;
}

// Everything the probe reported is void once the laser is off, timed out or overrun.
void reset_acquisition(vexa_t& v) {
    v.trigSampleCount = 0;
    for (int& r : v.filterRestart) r = 1;
    const bool wasOnline = probeSerial(v) > 0;
    clearProbeState(v);
    if (v.trigState == kTrigArmed || v.trigState == kTrigTriggered) trigLutsRealloc(v, nullptr);
    v.trigState = kTrigIdle;
    v.trigLfCount = 0;
    v.trigProgress = 0;
    v.trigPtProgress = 0;
    bool wasCollecting = false;
    {
        std::lock_guard stat(v.statLock);
        wasCollecting = statisticsAbort(v);
    }
    if (wasCollecting) Vexa_setRegisterValue(v, regdef::STAT_MA_EN, 0);
    if (v.stream.enabled != 0) resetStreaming(v);
    if (wasOnline) {
        setPromptString(v.ciSerial, 0, 0);
        pprintf("CI #%d\t FP off-line\n", v.ciSerial);
    }
}

void lf_word(vexa_t& v, int channel, int value, int requestedMode) {
    int16_t& slot = v.lfFifo[channel][v.lfFifoWpos];
    slot = static_cast<int16_t>(value);
    switch (channel) {
        case kLfTimer:
            v.probeTimer = value;
            break;
        case 1:
        case 2:
        case 3: {
            const double g = (value > 2048 ? value - 4096 : value) / 84.0;
            double& a = v.accel[channel - 1];
            a = std::fabs(v.accelLpFrequency) < kFilterOff
                    ? g
                    : v.accelCoeff * a + (1.0 - v.accelCoeff) * g;
            break;
        }
        case kLfTemp:
            v.probeTemp = value;
            if (v.filterRestart[kRestartWaitTemp] != 0) {
                v.adcTemp = value;
                v.filterRestart[kRestartWaitTemp] = 0;
                break;
            }
            v.adcTemp += (value - v.adcTemp) / 100.0;
            if (probeSerial(v) != 0 && v.actMode >= 0 && v.actMode == requestedMode)
                update_correction(v);
            slot = static_cast<int16_t>(v.adcTemp);
            break;
        case kLfMode: {
            if ((value & 0x8) != 0) break;
            const int mode = (value & 7) | ((value >> 3) & 0x8);
            if (mode != v.actMode) {
                v.actMode = mode;
                v.lpCoeff = filter_coeff(v.lpFrequency, mode);
                v.vbwCoeff = filter_coeff(v.vbw, mode);
            }
            v.actSubMode = (mode & 3) == 1 ? (value >> 4) & 3 : -1;
            v.fpVersion = value >> 8;
            break;
        }
        case kLfVoltage:
            v.probeVoltage = value;
            break;
        case kLfSerial:
            if (v.filterRestart[kRestartWaitTemp] == 0) {
                const int serial = probeSerial(v);
                if (serial != 0 && serial != value) {
                    pprintf(
                        "ERROR:%d|%d:Vexa_ProcessFifo, possible receive error, old serNo: %d new "
                        "serNo: %d\n",
                        v.ciSerial, serial, serial, value);
                } else if (serial == 0 && v.actMode == requestedMode) {
                    v.fpSerial = value;
                    setPromptString(v.ciSerial, value, 0);
                    pprintf("CI #%-5d FP #%-5d on-line\t in mode %d\n", v.ciSerial, value,
                            v.actMode);
                    update_correction(v);
                }
                v.frameExpected = v.frameCount;
                v.frameCount = 0;
            }
            v.lfFifoWpos = (v.lfFifoWpos + 1) & v.lfFifoMask;
            break;
    }
}

void control_word(vexa_t& v, int code) {
    triggerControlCode(v, code);
    if (code >= 1 && code <= 3) {
        if (debug_on(v.debugFlags, DBG_STAT)) {
            static constexpr const char* kLine[] = {"statistics start", "stat_snap", "stat_stop"};
            pprintf("DEBUG:%d|%d:Vexa_ProcessFifo, %s\n", v.ciSerial, probeSerial(v),
                    kLine[code - 1]);
        }
        std::lock_guard stat(v.statLock);
        statisticsSignal(v, code);
    } else if (code == 4 || code == 5) {
        streamFrameTrigger(v, code);
    }
}

// Combined modes keep the sub-mode that matches the frequency, and of each sub-mode
// period only the middle, away from the settling samples at its ends.
bool combined_sample_wanted(const vexa_t& v) {
    return v.actSubMode == combinedSubMode(v.frequency) && v.frameCount > 0.1 * v.frameExpected &&
           v.frameCount < 0.9 * v.frameExpected;
}

void process_triple(vexa_t& v, run_t& run) {
    const int w = v.rfFifoWpos;
    const bool vbwOff = v.filterRestart[kRestartVbw] != 0 || std::fabs(v.vbw) <= kFilterOff;
    const bool lpOff = std::fabs(v.lpFrequency) <= kFilterOff;
    const lut_t* lut = actInterpolOk(v.corr) != 0 ? newestLut(v.corr) : nullptr;
    uint16_t codes[kAxes];
    for (int k = 0; k < kAxes; ++k) {
        const double raw = v.rawRssi[k];
        const float x =
            vbwOff ? static_cast<float>(raw)
                   : static_cast<float>((1.0 - v.vbwCoeff) * raw + v.vbwCoeff * v.vbwRssi[k]);
        v.vbwRssi[k] = x;
        codes[k] = code_of(v, k, x);
        v.rfFifo[k][w] = codes[k];
        if (lut != nullptr) {
            const float e = lut->E[k][codes[k]];
            v.efield[k] = v.filterRestart[kRestartField] != 0 || lpOff
                              ? e
                              : static_cast<float>(v.lpCoeff * v.efield[k] + (1.0 - v.lpCoeff) * e);
        }
        v.rssi[k] = v.filterRestart[kRestartRssi] != 0 || lpOff
                        ? x
                        : v.lpCoeff * v.rssi[k] + (1.0 - v.lpCoeff) * x;
    }
    ++v.trigSampleCount;
    v.filterRestart[kRestartVbw] = 0;
    v.filterRestart[kRestartRssi] = 0;
    if (lut != nullptr) v.filterRestart[kRestartField] = 0;
    // The triple belongs to the frame whose slow-channel slot was completed last.
    v.rfFifoLfIdx[w] = (v.lfFifoWpos - 1) & v.lfFifoMask;

    const std::span<const uint16_t, 3> triple(codes);
    // An open lane means TRIGGERED.
    if (!trigLaneRecord(run.lane, triple) && v.trigState == kTrigTriggered)
        triggerRecordTriple(v, run.lane);
    if (lut != nullptr) {
        if (!run.stat.owns_lock()) run.stat.lock();
        statisticsAddTriple(v, *lut, triple);
    }
    streamAddTriple(v, triple);

    // The oldest table's last sample is overwritten now: nothing refers to it any more.
    if (v.corr.lutCount() > 1 && v.corr.lutS.back()->position == static_cast<uint32_t>(w)) {
        deleteLastLutSFromCorr(v.corr);
    }
    v.rfFifoWpos = (w + 1) & v.rfFifoMask;
}

void data_word(vexa_t& v, run_t& run, uint16_t word) {
    const uint16_t code = word & 0x3FFF;
    if ((word & 0x4000) != 0) v.axisIndex = 2;
    ++v.frameCount;
    if (v.actMode <= 7) {
        v.rawRssi[v.axisIndex] = code;
        if (v.axisIndex != 2) {
            ++v.axisIndex;
            return;
        }
    } else {
        v.rawRssi[0] = 0;
        v.rawRssi[1] = code;
        v.rawRssi[2] = 0;
    }
    // The triple is complete, used or not: the next word is an X again, so that
    // skipped triples never leave stale axes behind.
    v.axisIndex = 0;
    if (v.filterRestart[kRestartWaitTemp] != 0 || v.actMode < 0) return;
    if ((v.actMode & 3) == 1 && !combined_sample_wanted(v)) return;
    process_triple(v, run);
}

}  // namespace

double modeSampleRate(int mode) {
    return mode >= 0 && mode < 12 ? kModeRate[mode] : 1.0;
}

double eB1Calc(const vexa_t& v, double f) {
    return filter_coeff(f, v.actMode);
}

void Vexa_ProcessFifo(vexa_t& v) {
    const int timeout = Vexa_getRegisterValue(v, regdef::TIMEOUT);
    const int overrun = Vexa_getRegisterValue(v, regdef::ERROVR);
    const int laserOn = Vexa_getRegisterValue(v, regdef::TOEN);
    const int requestedMode = Vexa_getRegisterValue(v, regdef::MOD);
    const uint32_t mask = v.usbFifoMask;
    std::unique_lock trig(v.trigLock);
    std::unique_lock value(v.valueLock);
    // The read position is taken under valueLock: a mode change on the command side
    // drops unread samples by moving it.
    uint32_t rpos = static_cast<uint32_t>(v.usbFifoRpos);
    // A word whose second byte has not come yet waits for the next read.
    uint32_t words = ((static_cast<uint32_t>(v.usbFifoWpos) - rpos) & mask) / 2;
    if (words == 0) {
        value.unlock();
        trig.unlock();
        ferrant::platform::os::sleep_ms(100);
        return;
    }
    const uint8_t* ring = v.usbFifo.get();
    const bool usable = laserOn == 1 && timeout == 0 && overrun == 0;
    bool resetDone = false;
    run_t run(v);
    for (; words > 0; --words) {
        const uint16_t word = static_cast<uint16_t>(ring[rpos] | (ring[(rpos + 1) & mask] << 8));
        rpos = (rpos + 2) & mask;
        const bool lf = (word & 0x8000) != 0 && !is_control(word);
        if (!usable || (word & 0x8000) != 0) run.end();
        if (!usable) {
            if (lf && ((word >> 12) & 7) == kLfMode) v.fpVersion = (word & 0xFFF) >> 8;
            // Resetting once stands for resetting on every word: nothing in between
            // changes what the reset clears.
            if (!resetDone) reset_acquisition(v);
            resetDone = true;
        } else if (is_control(word)) {
            control_word(v, word & 0xFF);
        } else if (lf) {
            lf_word(v, (word >> 12) & 7, word & 0xFFF, requestedMode);
        } else {
            data_word(v, run, word);
        }
    }
    run.end();
    v.usbFifoRpos = static_cast<int>(rpos);
}

void Vexa_CheckSawtooth(vexa_t& v) {
    static constexpr int kRise[kAxes] = {1, 3, 5};
    std::lock_guard trig(v.trigLock);
    for (int i = 1; i < v.rfFifoWpos; ++i) {
        const int next = (i + 1) & v.rfFifoMask;
        for (int a = 0; a < kAxes; ++a) {
            const int before = v.rfFifo[a][i - 1];
            const int now = v.rfFifo[a][i];
            const int diff = (now - before) & 0x3FFF;
            if (diff != kRise[a]) {
                pprintf("ERROR:%d%d:Error: RF %d %d, %d %d %d, %d %d %d\n", v.ciSerial,
                        probeSerial(v), a, diff, i - 1, i, next, before, now, v.rfFifo[a][next]);
            }
        }
    }
}
