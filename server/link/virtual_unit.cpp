// The simulation of a virtual unit: the register readings of the laser cycle and the
// FIFO words of its samples, written into the receive ring in the unit's own format.
#include "server/link/virtual_unit.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <span>

#include "platform/os/clock.h"
#include "server/calibration/statistics.h"
#include "server/link/debug_flags.h"
#include "server/link/regdefs.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "server/scpi/pprintf.h"

namespace os = ferrant::platform::os;

namespace {

constexpr uint16_t kTrigWord = 0xD800;
constexpr uint16_t kStatStartWord = 0xD801;
constexpr uint16_t kStatSnapWord = 0xD802;
constexpr uint16_t kStatStopWord = 0xD803;
constexpr uint16_t kLastAxis = 0x4000;
constexpr int kCodeMax = 0x3FFF;
constexpr int kLfValueMax = 0xFFF;
constexpr int kProbeVersion = 2;
// The slow-channel words of a probe frame follow every 512th triple.
constexpr uint64_t kVirtFrameSamples = 512;
constexpr int64_t kFillPeriodUs = 1000;
constexpr int64_t kLongestFillUs = int64_t{1} << 40;

struct FieldValue {
    int slot;
    int value;
};

constexpr FieldValue kLaserOff[] = {
    {regdef::LOWSIG, 0},    {regdef::T_COLD, 0x3FFF}, {regdef::T_HOT, 16352},
    {regdef::TOEN, 0},      {regdef::VLAS, 65437},    {regdef::ILAS, 65417},
    {regdef::VPELT, 65460}, {regdef::IPELT, 65451},   {regdef::ILAS_TARGET, 0xFFFF},
    {regdef::MAGA, 1861},   {regdef::MAGB, 1839},     {regdef::TOK, 0},
};

// ACTMOD follows MOD and is written separately.
constexpr FieldValue kLaserReady[] = {
    {regdef::TOEN, 1},      {regdef::TOK, 1},      {regdef::T_COLD, 16400},
    {regdef::T_HOT, 17000}, {regdef::VLAS, 13350}, {regdef::ILAS, 6425},
    {regdef::VPELT, 4027},  {regdef::IPELT, 4881}, {regdef::ILAS_TARGET, 16448},
    {regdef::MAGA, 1700},   {regdef::MAGB, 1800},
};

int reg(vexa_t& v, int slot) {
    return Vexa_getRegisterValue(v, slot);
}

void set_fields(vexa_t& v, std::span<const FieldValue> fields) {
    for (const FieldValue& f : fields) Vexa_setRegisterValue(v, f.slot, f.value);
}

int64_t elapsed_us(const virt_t& virt) {
    return (os::now_ns() - virt.lastFill) / 1000;
}

// Triples per second of the probe mode.
int64_t triple_rate(int mode) {
    if (mode <= 3) return 500000;
    if (mode <= 7) return 566000;
    return 2000000;
}

// Free bytes of the receive ring; one byte stays free so that full and empty differ.
uint64_t ring_free(const vexa_t& v) {
    const uint32_t used = static_cast<uint32_t>(v.usbFifoWpos - v.usbFifoRpos) & v.usbFifoMask;
    return static_cast<uint64_t>(v.usbFifoSize) - 1 - used;
}

// The most triples whose words surely fit `room` bytes: three control words, then per
// triple three data words and at most one trigger word, and a frame of eight words
// for every 512 triples begun.
uint64_t triples_that_fit(uint64_t room) {
    constexpr uint64_t kFixed = 3 * 2 + 8 * 2;
    if (room <= kFixed) return 0;
    return (room - kFixed) * kVirtFrameSamples / (8 * kVirtFrameSamples + 16);
}

// The slow channels carry 12-bit values: a larger setting would spill into the channel
// number, so it is held at the end of the range.
uint16_t lf_word(int channel, int value) {
    return static_cast<uint16_t>(0x8000 | channel << 12 | std::clamp(value, 0, kLfValueMax));
}

class FifoWriter {
  public:
    explicit FifoWriter(vexa_t& v)
        : v_(v), ring_(v.usbFifo.get()), wpos_(static_cast<uint32_t>(v.usbFifoWpos)) {}
    ~FifoWriter() { v_.usbFifoWpos = static_cast<int>(wpos_); }
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;

    void put(uint16_t word) {
        ring_[wpos_] = static_cast<uint8_t>(word);
        ring_[wpos_ + 1] = static_cast<uint8_t>(word >> 8);
        wpos_ = (wpos_ + 2) & v_.usbFifoMask;
    }

  private:
    vexa_t& v_;
    uint8_t* ring_;
    uint32_t wpos_;
};

// Laser off: the readings of a cold laser, and once the reset of the acquisition state
// that the parser would do for a lost probe, since no word reaches it now.
void laser_off(vexa_t& v) {
    if (reg(v, regdef::T_COLD) != 0x3FFF) set_fields(v, kLaserOff);
    std::lock_guard lock(v.valueLock);
    if (v.filterRestart[kRestartWaitTemp] == 1) return;
    v.filterRestart[kRestartWaitTemp] = 1;
    v.filterRestart[kRestartRssi] = 1;
    v.filterRestart[kRestartField] = 1;
    clearProbeState(v);
    std::lock_guard stat(v.statLock);
    statisticsEnd(v);
}

void laser_starting(vexa_t& v, virt_t& virt) {
    const int64_t us = elapsed_us(virt);
    if (us > 1'000'000) Vexa_setRegisterValue(v, regdef::LOWSIG, 1);
    if (us > 2'000'000) {
        set_fields(v, kLaserReady);
        Vexa_setRegisterValue(v, regdef::ACTMOD, reg(v, regdef::MOD));
        virt.lastFill = os::now_ns();
    }
}

int laser_ready(vexa_t& v, virt_t& virt) {
    int64_t us = elapsed_us(virt);
    // Paced to at least 1 ms per fill: the remaining time is really waited for.
    if (us <= kFillPeriodUs) {
        os::sleep_us(kFillPeriodUs - us);
        us = elapsed_us(virt);
    }
    // A pause beyond any ring's worth of samples is cut short before it can overflow.
    const int64_t n = triple_rate(reg(v, regdef::MOD)) * std::min(us, kLongestFillUs) / 1'000'000;
    virt.lastFill = os::now_ns();
    return buildVirtFifo(v, static_cast<uint64_t>(std::max<int64_t>(n, 0)));
}

}  // namespace

int32_t getRandom(virt_t& virt) {
    const int32_t old = virt.lfsr;
    const auto taps = (old & 1) != 0 ? static_cast<int32_t>(0xB4BCD35Cu) : 0;
    virt.lfsr = (old >> 1) ^ taps;
    return virt.lfsr;
}

std::array<int16_t, 3> computePulseSignal(virt_t& virt) {
    std::array<int16_t, 3> out{};
    if (virt.pulseOn == 0) return out;
    if (virt.periodCount == virt.pulsePeriod) {
        virt.periodCount = 1;
        ++virt.pulseCount;
        std::copy(std::begin(virt.pulseAmp), std::end(virt.pulseAmp), out.begin());
    } else {
        ++virt.periodCount;
    }
    if (virt.pulseCount > 0) {
        if (virt.pulseCount > virt.pulseOn) {
            virt.pulseCount = 0;
        } else {
            std::copy(std::begin(virt.pulseAmp), std::end(virt.pulseAmp), out.begin());
            ++virt.pulseCount;
        }
    }
    return out;
}

int buildVirtFifo(vexa_t& v, uint64_t n) {
    virt_t& virt = *v.virt;
    const int mode = reg(v, regdef::MOD);
    const bool soft = reg(v, regdef::TRIG_SOFT) == 1;
    const int level = reg(v, regdef::TRIG_LEVEL);
    const int source = reg(v, regdef::TRIG_SOURCE);
    const bool falling = reg(v, regdef::TRIG_EDGE) == 1;
    const int fcnt = reg(v, regdef::FCNT);
    const bool statSnap = reg(v, regdef::STAT_SNAP) == 1;
    const int statOn = reg(v, regdef::STAT_MA_EN);
    bool collecting = false;
    {
        std::lock_guard stat(v.statLock);
        collecting = v.stat.statEnabled != 0;
    }

    const uint64_t fit = triples_that_fit(ring_free(v));
    if (n > fit) {
        pprintf("WARNING:%d|%d:buildVirtFifo, receive ring full, %llu of %llu samples dropped.\n",
                v.ciSerial, probeSerial(v), static_cast<unsigned long long>(n - fit),
                static_cast<unsigned long long>(n));
        n = fit;
    }

    {
        FifoWriter out(v);
        if (soft) {
            out.put(kTrigWord);
            Vexa_setRegisterValue(v, regdef::TRIG_SOFT, 0);
        }
        // The probe starts or stops its statistics when the enable differs from them.
        if (statOn == 1 && !collecting) {
            out.put(kStatStartWord);
        } else if (statOn == 0 && collecting) {
            out.put(kStatStopWord);
        }
        if (statSnap) {
            out.put(kStatSnapWord);
            Vexa_setRegisterValue(v, regdef::STAT_SNAP, 0);
        }

        const int triggerAxis = source - 2;
        const bool combined = (mode & 3) == 1;
        // Modes above 7 measure Y alone: one word a sample, which completes its triple.
        const int firstAxis = mode >= kFirstYOnlyMode ? 1 : 0;
        const int lastAxis = mode >= kFirstYOnlyMode ? 1 : 2;
        for (uint64_t i = 0; i < n; ++i) {
            const std::array<int16_t, 3> pulse =
                virt.pulseOn != 0 ? computePulseSignal(virt) : std::array<int16_t, 3>{};
            for (int k = firstAxis; k <= lastAxis; ++k) {
                int r = 0;
                if (virt.noise[k] != 0) {
                    // A negative amplitude spreads as its absolute value.
                    const uint32_t span = 2 * static_cast<uint32_t>(std::abs(int{virt.noise[k]}));
                    const auto state = static_cast<uint32_t>(getRandom(virt));
                    r = static_cast<int>(state % span) - static_cast<int>(span / 2);
                }
                // Summed in 32 bits so that large settings saturate instead of wrapping.
                const int sum = r + pulse[static_cast<size_t>(k)] + virt.cw[k] +
                                virt.rfield[k][static_cast<size_t>(virt.listPos)];
                const int code = std::clamp(sum, 0, kCodeMax);
                if (k == triggerAxis) {
                    const int before = virt.prev[k];
                    const bool crossed = falling ? (before > level && level >= code)
                                                 : (before < level && level <= code);
                    if (crossed) out.put(kTrigWord);
                }
                virt.prev[k] = static_cast<uint16_t>(code);
                out.put(static_cast<uint16_t>(k == lastAxis ? code + kLastAxis : code));
            }
            if (virt.listLen != 0 && ++virt.listPos >= virt.listLen) virt.listPos = 0;
            if (i % kVirtFrameSamples == 0) {
                virt.subMode = combined ? (virt.subMode == 1 ? 2 : 1) : 0;
                const int modeValue =
                    kProbeVersion << 8 | virt.subMode << 4 | (mode & 7) | (mode & 8) << 3;
                out.put(static_cast<uint16_t>(0x8000 | (fcnt & 0xFFF)));
                for (int c = 0; c < 3; ++c) out.put(lf_word(1 + c, virt.accelCode[c]));
                out.put(lf_word(4, static_cast<int>(virt.tempCode)));
                out.put(lf_word(5, modeValue));
                out.put(lf_word(6, virt.voltageCode));
                out.put(lf_word(7, virt.probeSerial));
            }
        }
    }
    return static_cast<int>(static_cast<uint32_t>(v.usbFifoWpos - v.usbFifoRpos) & v.usbFifoMask);
}

void virtReadBurst(vexa_t& v) {
    if (debug_on(v.debugFlags, DBG_USB))
        pprintf("DEBUG:%d|%d:Vexa_ReadBurst virtual, start\n", v.ciSerial, probeSerial(v));
    {
        std::lock_guard lock(v.linkLock);
        if (reg(v, regdef::FPVER) != 1) {
            Vexa_setRegisterValue(v, regdef::REVISION, v.virt->revision);
            Vexa_setRegisterValue(v, regdef::FPVER, 1);
            Vexa_setRegisterValue(v, regdef::RX_EN, 1);
        }
        Vexa_setRegisterValue(v, regdef::SERNO, v.virt->probeSerial);
    }
    {
        std::lock_guard lock(v.regLock);
        v.regsFresh = 1;
    }
    if (debug_on(v.debugFlags, DBG_USB))
        pprintf("DEBUG:%d|%d:Vexa_ReadBurst virtual, end\n", v.ciSerial, probeSerial(v));
}

int virtReadFifo(vexa_t& v) {
    std::lock_guard lock(v.linkLock);
    virt_t& virt = *v.virt;
    if (reg(v, regdef::POWER_CTRL) == 0) {
        laser_off(v);
        return 0;
    }
    if (reg(v, regdef::TOEN) == 0) {
        laser_starting(v, virt);
        return 0;
    }
    return laser_ready(v, virt);
}
