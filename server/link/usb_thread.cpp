// One acquisition thread per unit: the pass over register bank, laser and mode
// supervision, FIFO read and parse, test pattern and EP602 emulator, paced only by the
// parser's 100 ms sleep when no data came.
#include "server/link/usb_thread.h"

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "platform/os/clock.h"
#include "server/link/CI_Polling.h"
#include "server/link/debug_flags.h"
#include "server/link/emulator.h"
#include "server/link/fifo_parser.h"
#include "server/link/regdefs.h"
#include "server/link/usb_com.h"
#include "server/link/vexa.h"
#include "server/scpi/error_push.h"
#include "server/scpi/pprintf.h"

namespace os = ferrant::platform::os;

namespace {

constexpr int kFifoWarnBytes = 0x1800000;

int act_mode(vexa_t& v) {
    std::lock_guard lock(v.valueLock);
    return v.actMode;
}

// Opens the emulator when the probe enters mode 1, serves it while it stays there and
// removes it when the probe leaves the mode.
void serve_emulator(vexa_t& v) {
    if (act_mode(v) == 1) {
        if (!v.emu) {
            emuOpen(v);
        } else if (!v.emu->portName.empty()) {
            emuRead(v);
        }
    } else if (v.emu) {
        emuClose(v);
    }
}

void print_fifo_rates(vexa_t& v, int bytes, int64_t start, int64_t readEnd) {
    const double readS = static_cast<double>(readEnd - start) * 1e-9;
    const double processS = static_cast<double>(os::now_ns() - readEnd) * 1e-9;
    long rf = 0;
    long lf = 0;
    {
        std::lock_guard lock(v.trigLock);
        rf = v.rfFifoWpos;
        lf = v.lfFifoWpos;
    }
    pprintf("DEBUG:%d|%d:RF %ld LF %ld %d B rd %5.1f ms %6.1f MB/s pr %5.1f ms %6.1f MB/s\n",
            v.ciSerial, probeSerial(v), rf, lf, bytes, readS * 1e3, bytes / readS / 1e6,
            processS * 1e3, bytes / processS / 1e6);
}

void acquisition_pass(vexa_t& v) {
    Vexa_ReadBurst(v);
    Vexa_ProcessRegisters(v);
    Vexa_TestMode(v);

    const bool timed = debug_on(v.debugFlags, DBG_FIFO);
    const int64_t start = timed ? os::now_ns() : 0;
    const int bytes = Vexa_ReadFifo(v);
    const int64_t readEnd = timed ? os::now_ns() : 0;
    if (bytes > kFifoWarnBytes) {
        pprintf("WARNING:%d|%d: USB FIFO ReadBurst(): read %d Bytes.\n", v.ciSerial, probeSerial(v),
                bytes);
    }
    Vexa_ProcessFifo(v);
    if (Vexa_getRegisterValue(v, regdef::FAKE_EN) == 1) Vexa_CheckSawtooth(v);
    if (timed && bytes > 0) print_fifo_rates(v, bytes, start, readEnd);
    serve_emulator(v);
}

}  // namespace

void Vexa_CyclePower(vexa_t& v, int mode) {
    Vexa_setRegisterValue(v, regdef::MOD, mode);
    Vexa_setRegisterValue(v, regdef::POWER_CTRL, 0);
    Vexa_setRegisterValue(v, regdef::POWER_CTRL, 1);
}

void Vexa_TestMode(vexa_t& v) {
    if (v.virt) return;
    const int mod = Vexa_getRegisterValue(v, regdef::MOD);
    std::lock_guard lock(v.valueLock);
    const int probe = probeSerial(v);
    int wanted = mod;
    // Calibration data of which some mode starts below 10 kHz rules the combined modes out.
    const bool lowFreqCal =
        v.corr.state == 1 && v.corr.rawCalData != nullptr && v.corr.rawCalData->lowFreqFlag == 1;
    if ((mod & 3) == 1 && probe != 0 && (v.fpVersion == 0 || lowFreqCal)) {
        wanted = mod - 1;
        pprintf(
            "%d|%d:Field Probe version does not support mode %d, resetting to next lower mode "
            "%d.\n",
            v.ciSerial, probe, mod, wanted);
    } else if (mod > 7 && v.fpVersion <= 1) {
        wanted = mod - 4;
        pprintf(
            "%d|%d:Field Probe version %d does not support mode %d, resetting to next lower mode "
            "%d.\n",
            v.ciSerial, probe, v.fpVersion, mod, wanted);
    }
    if (wanted != mod) {
        char text[128];
        snprintf(
            text, sizeof text,
            "%d|%d:Field Probe version does not support mode %d, resetting to next lower mode %d.",
            v.ciSerial, probe, mod, wanted);
        add_error_to_error_queue(text);
        Vexa_CyclePower(v, wanted);
    }

    const bool laserRunning = Vexa_getRegisterValue(v, regdef::TOEN) == 1 &&
                              Vexa_getRegisterValue(v, regdef::POWER_CTRL) == 1 &&
                              Vexa_getRegisterValue(v, regdef::TIMEOUT) == 0;
    if (laserRunning && v.actMode >= 0 && v.actMode != wanted) {
        pprintf("%d|%d:Vexa_TestMode(),mode mismatch %d/%d current/wanted, cycling power\n",
                v.ciSerial, probe, v.actMode, wanted);
        Vexa_CyclePower(v, wanted);
    }
}

void usbThread(vexa_t& v) {
    // A channel that did not open gets no register write; its handle, if one was
    // obtained, is released once by the close below.
    if (Vexa_Open(v) != 0) {
        v.stop = 1;
    } else {
        Vexa_setRegisterValue(v, regdef::TCTRL_EN, 1);
    }
    while (v.stop.load() == 0) acquisition_pass(v);

    emuClose(v);
    Vexa_Close(v);
    if (v.debugFlags != nullptr && v.debugFlags->load() != 0) {
        pprintf("DEBUG:%d|%d: Cleanup OK\n", v.ciSerial, probeSerial(v));
    }
}
