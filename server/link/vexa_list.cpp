// Unit memory: defaults, ring sizing with the samples kept in place, release, and the
// adding of units to and their removal from the list.
#include "server/link/vexa_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "platform/os/clock.h"
#include "server/calibration/cal_store.h"
#include "server/calibration/lut_cache.h"
#include "server/link/debug_flags.h"
#include "server/link/discovery.h"
#include "server/link/extCalLogging.h"
#include "server/link/trigger.h"
#include "server/link/usb_thread.h"
#include "server/scpi/fatal.h"
#include "server/scpi/pprintf.h"

namespace {

// Steps of 1 ms that a new unit has for its first register bank.
constexpr int kFirstBankSteps = 20000;

// Last stop for an allocation the unit cannot run without: one line on stderr, then the process
// ends through exit_programm. As it does not return, Vexa_MemInit goes on after a call to it
// without testing the buffer again.
[[noreturn]] void fatal_alloc(const vexa_t& v, const char* what) {
    fprintf(stderr, "\nERROR:%d|%d:Vexa_MemInit(), %s\n", v.ciSerial, probeSerial(v), what);
    exit_programm();
}

// Copies the newest min(old, n) entries of a ring ending at write position w into a
// ring of n entries, at the same distance from the write position.
template <class T>
void remap_ring(const T* old, int64_t oldSize, T* fresh, int64_t n, int w) {
    // There is no old ring when Vexa_MemInit sizes the rings of a new unit; the fresh ring then
    // keeps its zeros.
    if (old == nullptr) return;
    const int64_t keep = oldSize < n ? oldSize : n;
    for (int64_t i = 0; i < keep; ++i) {
        // Both sizes must be powers of two, since the masks replace a modulo and also wrap the
        // negative values that arise when w is near 0. Shrinking from 8 to 4 entries with w = 6
        // copies old[5], old[4], old[3], old[2] to fresh[1], fresh[0], fresh[3], fresh[2]; the
        // caller then masks w to 2, so the newest sample again lies just before the write
        // position.
        fresh[(w - 1 - i) & (n - 1)] = old[(w - 1 - i) & (oldSize - 1)];
    }
}

// Stops the unit, waits for its acquisition thread and frees what it owns.
void close_unit(vexa_t& v) {
    // The order matters: the acquisition loop ends only once it sees `stop`, and the join makes
    // sure it has left the rings before Vexa_Cleanup frees them. A unit whose thread was never
    // started is not joinable and goes straight to the cleanup. The call can last as long as the
    // pass in progress, and must not come from the unit's own thread.
    v.stop = 1;
    if (v.thread.joinable()) v.thread.join();
    Vexa_Cleanup(v);
}

// Keeps listIndex equal to the position in list.dev, so it has to run after every change of the
// order or the length of the list.
void renumber(vexa_list_t& list) {
    for (size_t i = 0; i < list.dev.size(); ++i) list.dev[i]->listIndex = static_cast<uint8_t>(i);
}

// Takes the unit at `it` off the list and out of every multi-probe set, whose entry
// stays empty; the caller closes it.
std::unique_ptr<vexa_t> take_off(vexa_list_t& list,
                                 std::vector<std::unique_ptr<vexa_t>>::iterator it) {
    // The sets are searched before the unit is moved out, because it->get() gives null afterwards
    // and the entries naming the unit would no longer be found. They would then point at a unit
    // that the caller is about to destroy.
    for (auto& set : list.mpSetup) {
        if (!set) continue;
        std::replace(set->ciList.begin(), set->ciList.end(), it->get(),
                     static_cast<vexa_t*>(nullptr));
    }
    std::unique_ptr<vexa_t> unit = std::move(*it);
    list.dev.erase(it);
    renumber(list);
    return unit;
}

}  // namespace

// Smallest power of two, at least 2, that is strictly greater than the distance of `begin` from 0:
// -1000 gives 1024, 1024 gives 2048 and 0 gives 2. The power of two is what the ring masks rely
// on. The sign is removed in 64 bits because the lowest int has no positive counterpart in 32
// bits.
int64_t rfFifoSizeFor(int begin) {
    const int64_t magnitude = begin < 0 ? -int64_t{begin} : int64_t{begin};
    int64_t n = 2;
    while (n <= magnitude) n <<= 1;
    return n;
}

// Replaces the buffers of the trigger record by zeroed ones for `points` records of `length`
// samples each, or returns 1 and changes nothing. It does not store the two settings in the unit,
// and it takes no lock: once the acquisition thread runs, the caller has to hold trigLock.
int reallocTrigBuffers(vexa_t& v, int length, int points) {
    // Widened before the multiplication, as the product of two ints can exceed 32 bits and would
    // then slip past the limit below.
    const int64_t total = int64_t{length} * int64_t{points};
    if (length < 0 || points < 1 || total > kTrigMaxSamples) {
        pprintf("ERROR:%d|%d:reallocTrigBuffers, trigger buffer of %lld samples refused\n",
                v.ciSerial, probeSerial(v), static_cast<long long>(total));
        return 1;
    }
    // Everything is allocated first and only swapped in once all allocations succeeded,
    // so a failure leaves the buffers of the stored settings untouched.
    CBuffer<uint64_t> times;
    // Only the points after the first have a time entry, hence points - 1 of them. With a single
    // point `times` stays null, and the swap below drops an older array.
    if (points > 1) {
        times = alloc_zeroed<uint64_t>(static_cast<size_t>(points - 1));
        if (!times) {
            pprintf("ERROR:%d|%d:reallocTrigBuffers, Failed to allocate trigPointTimes\n",
                    v.ciSerial, probeSerial(v));
            return 1;
        }
    }
    // The new buffers belong to locals until the swap, so each early return below frees those
    // already obtained.
    CBuffer<uint16_t> rssi[kAxes];
    for (int a = 0; a < kAxes; ++a) {
        rssi[a] = alloc_zeroed<uint16_t>(static_cast<size_t>(total));
        if (!rssi[a]) {
            pprintf("ERROR:%d|%d:reallocTrigBuffers, Failed to allocate trigBufRssi[%d]\n",
                    v.ciSerial, probeSerial(v), a);
            return 1;
        }
    }
    CBuffer<int32_t> frame = alloc_zeroed<int32_t>(static_cast<size_t>(total));
    if (!frame) {
        pprintf("ERROR:%d|%d:reallocTrigBuffers, Failed allocate RF calibration buffer %d\n",
                v.ciSerial, probeSerial(v), 3);
        return 1;
    }
    // One slow-channel entry per 100 samples and 100 in reserve: 10000 samples give 200 entries.
    // The cap on `total` keeps the result well inside an int.
    const int lfSize = static_cast<int>(total / 100 + 100);
    CBuffer<int16_t> lf[kLfChannels];
    for (int c = 0; c < kLfChannels; ++c) {
        lf[c] = alloc_zeroed<int16_t>(static_cast<size_t>(lfSize));
        if (!lf[c]) {
            pprintf("ERROR:%d|%d:reallocTrigBuffers, Failed allocate LF calibration buffer %d\n",
                    v.ciSerial, probeSerial(v), c);
            return 1;
        }
    }
    // From here on nothing can fail, so the buffers change together or not at all.
    v.trigPointTimes = std::move(times);
    for (int a = 0; a < kAxes; ++a) v.trigBufRssi[a] = std::move(rssi[a]);
    v.trigBufFrame = std::move(frame);
    for (int c = 0; c < kLfChannels; ++c) v.trigBufLf[c] = std::move(lf[c]);
    v.trigBufLfSize = lfSize;
    if (debug_on(v.debugFlags, DBG_MEM)) {
        // Each sample takes 2 bytes per axis and 4 for the frame entry, 10 in all. One point of
        // 10000 samples makes 100000 bytes, plus 200 * 8 * 2 = 3200 for the slow channels.
        const long long bytes = total * (kAxes * 2 + 4) + int64_t{lfSize} * kLfChannels * 2 +
                                (points > 1 ? int64_t{points - 1} * 8 : 0);
        pprintf("DEBUG:%d|%d:Trig MEM: %lld\n", v.ciSerial, probeSerial(v), bytes);
    }
    return 0;
}

// Sizes the sample history to reach back as far as `begin` and the trigger buffers to the new
// record, keeping the newest samples. Returns 1 with the old state intact on failure. The caller
// stores begin, length and points itself and holds trigLock once the unit runs; it must not hold
// valueLock, which is locked in here and is not recursive.
int reallocRFFifoBuffers(vexa_t& v, int begin, int length, int points) {
    const int64_t n = rfFifoSizeFor(begin);
    // A distance of up to 2^26 - 1 samples still fits the largest ring; 2^26 would need 2^27
    // entries and is refused.
    if (n > kRfFifoMaxSize) {
        pprintf("ERROR:%d|%d:reallocRFFifoBuffers, RF FIFO of %lld entries refused\n", v.ciSerial,
                probeSerial(v), static_cast<long long>(n));
        return 1;
    }
    if (debug_on(v.debugFlags, DBG_MEM)) {
        const int64_t oldTotal = int64_t{v.trigLength} * v.trigPoints;
        const int64_t newTotal = int64_t{length} * points;
        pprintf("DEBUG:%d|%d:reallocRFFifoBuffers, addmem %lld Bytes\n", v.ciSerial, probeSerial(v),
                static_cast<long long>((n - v.rfFifoSize) * (kAxes * 2 + 4)));
        pprintf("DEBUG:%d|%d:triggerBufferSizenew and old, %lld : %lld \n", v.ciSerial,
                probeSerial(v), static_cast<long long>(newTotal), static_cast<long long>(oldTotal));
        pprintf("DEBUG:%d|%d:rfsize new and old,  %u : %u\n", v.ciSerial, probeSerial(v),
                static_cast<unsigned>(n), static_cast<unsigned>(v.rfFifoSize));
    }
    // The new rings are built before the trigger buffers change, so a failure here
    // leaves everything as it was.
    CBuffer<uint16_t> rings[kAxes];
    for (int a = 0; a < kAxes; ++a) {
        rings[a] = alloc_zeroed<uint16_t>(static_cast<size_t>(n));
        if (!rings[a]) {
            pprintf("ERROR:%d|%d:reallocRFFifoBuffers, Failed allocate RSSI FIFO memory %d\n",
                    v.ciSerial, probeSerial(v), a);
            return 1;
        }
    }
    CBuffer<int32_t> lfIdx = alloc_zeroed<int32_t>(static_cast<size_t>(n));
    if (!lfIdx) {
        pprintf("ERROR:%d|%d:reallocRFFifoBuffers, Failed allocate RF FIFO LF index memory\n",
                v.ciSerial, probeSerial(v));
        return 1;
    }
    // The last step that can fail, and one that changes nothing when it does. The new rings are
    // still locals then and are freed on return.
    if (reallocTrigBuffers(v, length, points) != 0) return 1;

    // The copies need the old rfFifoSize and rfFifoWpos, which is why both are updated only after
    // the last ring and the cached tables have been moved.
    for (int a = 0; a < kAxes; ++a) {
        remap_ring(v.rfFifo[a].get(), v.rfFifoSize, rings[a].get(), n, v.rfFifoWpos);
        v.rfFifo[a] = std::move(rings[a]);
    }
    remap_ring(v.rfFifoLfIdx.get(), v.rfFifoSize, lfIdx.get(), n, v.rfFifoWpos);
    v.rfFifoLfIdx = std::move(lfIdx);
    {
        // Cached tables name ring positions too; they move with the entries they mark.
        std::lock_guard value(v.valueLock);
        remapLutPositions(v.corr, v.rfFifoWpos, v.rfFifoSize, static_cast<int>(n));
    }
    // The mask comes first because the write position is cut to the new ring with it. After
    // shrinking from 2048 to 1024 entries, position 1500 becomes 476, the place remap_ring has
    // arranged the samples for.
    v.rfFifoMask = static_cast<int>(n - 1);
    v.rfFifoWpos &= v.rfFifoMask;
    v.rfFifoSize = static_cast<int>(n);
    if (debug_on(v.debugFlags, DBG_MEM)) {
        pprintf("DEBUG:%d|%d:USB MEM reallocRFFifoBuffers: %lld\n", v.ciSerial, probeSerial(v),
                static_cast<long long>(n * (kAxes * 2 + 4)));
    }
    return 0;
}

// Brings a unit to its defaults and allocates its memory. It must be finished before the unit's
// thread starts, as most fields are written without their locks. Running out of memory for the
// receive ring, the slow channels, the simulation record or the trigger record ends the process.
void Vexa_MemInit(vexa_t& v, const std::atomic<int>* debugFlags, bool isVirtual) {
    v.actMode = -1;
    v.actSubMode = -1;
    v.debugFlags = debugFlags;
    v.fpVersion = 2;
    v.usbFifoSize = static_cast<int>(kUsbFifoSize);
    v.usbFifoMask = kUsbFifoSize - 1;
    for (int& r : v.filterRestart) r = 1;
    v.laserEnableTime = 0;
    v.laserReadyTime = 0;
    v.regFifoWpos = 0;
    v.regFifoSize = kRegFifoSize;
    v.regFifoMask = kRegFifoSize - 1;
    int64_t bytes = 0;

    for (int i = 0; i < kRegFifoCount; ++i) {
        v.regFifo[i] = alloc_zeroed<int>(kRegFifoSize);
        if (!v.regFifo[i]) {
            pprintf("ERROR:%d|%d:Vexa_MemInit, calloc  vexa->regFifo[%d] failed.\n", v.ciSerial,
                    probeSerial(v), i);
        } else {
            bytes += kRegFifoSize * sizeof(int);
        }
    }

    // Whether `virt` is set is what tells a virtual unit from a real one everywhere else, for
    // instance in Vexa_TestMode, listNewCi and Vexa_Cleanup.
    if (isVirtual) {
        v.description = "Vexa 1.2";
        v.stop = 0;
        std::memset(v.regs, 0, sizeof v.regs);
        try {
            v.virt = std::make_unique<virt_t>();
        } catch (const std::bad_alloc&) {
            fatal_alloc(v, "malloc vexa->virt failed.");
        }
    } else {
        v.virt.reset();
    }

    v.usbFifo = alloc_zeroed<uint8_t>(kUsbFifoSize);
    if (!v.usbFifo) fatal_alloc(v, "malloc USB FIFO memory failed.");
    bytes += kUsbFifoSize;
    if (debug_on(debugFlags, DBG_MEM)) {
        pprintf("DEBUG:%d|%d:USB MEM vexa->usbFifo: %ld\n", v.ciSerial, probeSerial(v),
                static_cast<long>(kUsbFifoSize));
    }

    v.usbFifoWpos = 0;
    v.usbFifoRpos = 0;
    // Has to precede reallocRFFifoBuffers: with an old size of 0 no samples are carried over, and
    // the rings start out zeroed.
    v.rfFifoSize = 0;
    v.rfFifoWpos = 0;
    v.lfFifoSize = kLfFifoSize;
    v.lfFifoMask = kLfFifoSize - 1;
    v.lfFifoWpos = 0;
    for (int c = 0; c < kLfChannels; ++c) {
        v.lfFifo[c] = alloc_zeroed<int16_t>(kLfFifoSize);
        if (!v.lfFifo[c]) {
            fprintf(stderr, "\nERROR:%d|%d:Vexa_MemInit(), malloc LF FIFO memory %d failed.\n",
                    v.ciSerial, probeSerial(v), c);
            exit_programm();
        }
        bytes += kLfFifoSize * sizeof(int16_t);
        if (debug_on(debugFlags, DBG_MEM)) {
            pprintf("DEBUG:%d|%d:USB MEM vexa->lfFifo[%d]: %ld\n", v.ciSerial, probeSerial(v), c,
                    static_cast<long>(kLfFifoSize * sizeof(int16_t)));
        }
    }

    v.probeTemp = 0;
    v.probeVoltage = 0;
    v.fpSerial = 0;
    v.trigPoints = 1;
    v.trigBegin = -1000;
    v.trigLength = 10000;
    v.trigLevel = 10.0;
    v.trigSource = 0;
    v.trigState = 0;
    v.trigProgress = v.trigPtProgress = v.trigCount = 0;
    // The defaults above give a history ring of 1024 entries and a record of 10000 samples.
    if (reallocRFFifoBuffers(v, v.trigBegin, v.trigLength, v.trigPoints) != 0) {
        fatal_alloc(v, "malloc trigger memory failed.");
    }
    v.sweep = {};
    computeNewSweepFreqList(v);
    v.stream = {};
    bytes += int64_t{v.rfFifoSize} * (kAxes * 2 + 4) + int64_t{v.trigLength} * (kAxes * 2 + 4) +
             int64_t{v.trigBufLfSize} * kLfChannels * 2;
    v.radarAuto = 1;
    v.radarThreshold = 1.0;
    v.radarTrim = 0;
    v.autoVBW = 1;
    v.frequency = 1e8;
    v.lpFrequency = v.lpCoeff = v.vbw = v.vbwCoeff = 0;
    v.accelLpFrequency = v.accelCoeff = 0;
    for (uint16_t& r : v.rawRssi) r = 0;
    for (float& r : v.vbwRssi) r = 0;
    correctionInit(v.corr, debugFlags, 1);
    {
        std::lock_guard lock(v.valueLock);
        for (float& e : v.efield) e = 0;
        for (double& r : v.rssi) r = 0;
        for (double& a : v.accel) a = 0;
    }

    v.rpTrim = 0;
    v.rpDist = 1.0;
    v.rpMinTime = 2e-6;
    v.rpAThold = 0;
    v.rpRThold = 1.0;
    v.rpThMethod = 0;
    v.rpClearance = 6;
    v.rpMavg = 1;
    v.rpSnapCount = 0;
    v.rpHistResolution = 1.0;
    if (debug_on(debugFlags, DBG_MEM)) {
        pprintf("DEBUG:%d|%d:USB MEM: %lld\n", v.ciSerial, probeSerial(v),
                static_cast<long long>(bytes));
    }
}

// Puts the unit into the state of having no probe. Serial 0 and mode -1 are values that
// Vexa_TestMode checks: without a serial its first lowering rule does not apply, and a negative
// mode causes no power cycle for a mode mismatch. No lock is taken here, although the temperature,
// for one, is guarded by valueLock.
void clearProbeState(vexa_t& v) {
    v.fpSerial = 0;
    v.probeVoltage = 0;
    v.probeTemp = 0;
    v.actMode = -1;
    v.actSubMode = -1;
    v.frameCount = 0;
    v.frameExpected = 0;
}

// Needs the acquisition thread to have ended, since that thread uses the rings without checking
// whether they still exist. The unit record itself stays, owned by whoever holds it.
void Vexa_Cleanup(vexa_t& v) {
    closeExtCalLogFile(v);
    if (v.virt) {
        v.virt.reset();
        std::memset(v.regs, 0, sizeof v.regs);
    }
    v.usbFifo.reset();
    for (auto& r : v.regFifo) r.reset();
    for (auto& r : v.rfFifo) r.reset();
    v.rfFifoLfIdx.reset();
    // Goes with the freed rings, so that a later sizing would not count entries that are gone.
    v.rfFifoSize = 0;
    v.trigPointTimes.reset();
    for (auto& b : v.trigBufRssi) b.reset();
    v.trigBufFrame.reset();
    for (auto& b : v.trigBufLf) b.reset();
    v.trigBufLfSize = 0;
    trigLutsRealloc(v, nullptr);
    v.sweep = {};
    for (auto& r : v.lfFifo) r.reset();
    correctionCleanup(v.corr);
    v.corrList = nullptr;
}

// Closes the first unit with this serial; an unknown serial is no error and gives 0 as well.
// Should a stopped unit and its replacement both be listed, the stopped one is found first, as the
// stable sort leaves the older in front.
int VexaCloseSingle(vexa_list_t& list, int ciSerial) {
    auto it = std::find_if(list.dev.begin(), list.dev.end(),
                           [ciSerial](const auto& v) { return v->ciSerial == ciSerial; });
    if (it == list.dev.end()) return 0;
    std::unique_ptr<vexa_t> unit = take_off(list, it);
    close_unit(*unit);
    return 0;
}

// Starts the unit's thread and blocks until its first register bank is in. Returns 1 with the
// thread running, or 0 with the thread joined and the memory freed; the record stays with the
// caller in both cases.
int initNewCiStrukture(vexa_list_t& list, vexa_t& v, bool isVirtual) {
    if (debug_on(&list.debugFlags, DBG_USB)) {
        pprintf(
            "DEBUG: initNewCiStruktures():update CI No for all, new CI %d: start USB thread, "
            "wait until initialized\n",
            v.ciSerial);
    }
    // A unit that arrives with `stop` set gets no memory and no thread; the wait below ends at
    // once and the function returns 0.
    if (v.stop.load() == 0) {
        v.iniPath = &list.iniPath;
        v.savePath = &list.savePath;
        v.comPort = &list.comPort;
        v.emuLock = &list.emuLock;
        v.corrList = &list.corrList;
        statisticsAttach(v.stat, list);
        // Cleared before the thread starts, otherwise the wait below could take an old flag for
        // the first bank.
        v.regsFresh = 0;
        Vexa_MemInit(v, &list.debugFlags, isVirtual);
        // These follow Vexa_MemInit because it resets `stream` and creates `virt`, and precede the
        // thread, which may use them from its first pass.
        v.stream.startLock = &list.streamLock;
        v.stream.sharedStart = &list.streamStartTime;
        if (v.virt) v.virt->revision = static_cast<uint16_t>(list.fwRevision);
        v.thread = std::thread(usbThread, std::ref(v));
    }

    for (int step = 0;; ++step) {
        {
            // Vexa_ReadBurst fills `regs` under the same lock, so a set flag seen here means the
            // complete bank is visible too.
            std::lock_guard lock(v.regLock);
            if (v.regsFresh == 1) break;
        }
        // usbThread sets `stop` when the channel does not open, and a failed exchange does so
        // later; either ends the wait early instead of using up the 20000 steps, at least 20 s.
        if (v.stop.load() != 0) break;
        if (step == kFirstBankSteps) {
            pprintf("VexaOpenAll, CI %d regBankReadIn timeout\n", v.ciSerial);
            v.stop = 1;
            break;
        }
        ferrant::platform::os::sleep_ms(1);
    }

    // Tested again because the link can also fail between the first bank and this point.
    if (v.stop.load() == 0) {
        const int revision = Vexa_getRegisterValue(v, regdef::REVISION);
        if (debug_on(&list.debugFlags, DBG_FW)) {
            pprintf("CI %d: CI firmware revision: %d | TCP Server firmware revision: %d\n",
                    v.ciSerial, revision, list.fwRevision);
        }
        // A unit whose firmware revision differs from the server's, higher or lower, is stopped
        // and closed below rather than listed.
        if (revision != list.fwRevision) v.stop = 1;
    }
    if (v.stop.load() == 0) return 1;
    close_unit(v);
    return 0;
}

// Takes over a started unit. Returns 1 when it is listed; with 0 its thread has been joined and
// the unit is destroyed on return.
int listNewCi(vexa_list_t& list, std::unique_ptr<vexa_t> vexa) {
    // Looked at again here, under the lock: a virtual unit with this serial may have
    // been connected while a real one was being programmed or started.
    for (const auto& listed : list.dev) {
        // A listed unit that has already stopped does not block its serial, so the same device can
        // come back before VexaTakeExited has removed the old entry.
        if (listed->ciSerial != vexa->ciSerial || listed->stop.load() != 0) continue;
        if (listed->virt) {
            pprintf("Can't add new CI %d, virtual CI with same serial number already exists\n",
                    vexa->ciSerial);
        } else {
            pprintf("Can't add new CI %d, CI with same serial number already exists\n",
                    vexa->ciSerial);
        }
        close_unit(*vexa);
        return 0;
    }
    try {
        list.dev.push_back(std::move(vexa));
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "\nERROR:ReallocListAndSortNewCi(): realloc vexaList->dev failed.\n");
        exit_programm();
    }
    // Adding serial 7 to a list of 5 and 9 gives 5, 7, 9, and the unit 9 moves from index 1 to 2.
    // A listIndex is therefore no lasting name for a unit.
    std::stable_sort(list.dev.begin(), list.dev.end(),
                     [](const auto& a, const auto& b) { return a->ciSerial < b->ciSerial; });
    renumber(list);
    return 1;
}

// The unit enters the list only after its first bank and the revision check. When the start fails,
// `vexa` destroys it here, which is possible because its thread has been joined by then.
int ReallocListAndSortNewCi(vexa_list_t& list, std::unique_ptr<vexa_t> vexa, bool isVirtual) {
    if (initNewCiStrukture(list, *vexa, isVirtual) == 0) return 0;
    return listNewCi(list, std::move(vexa));
}

// Takes the stopped units off the list without waiting for their threads. The result has to go to
// VexaCloseTaken: destroying a unit whose thread is still joinable terminates the process.
std::vector<std::unique_ptr<vexa_t>> VexaTakeExited(vexa_list_t& list) {
    std::vector<std::unique_ptr<vexa_t>> taken;
    bool consoleUnitRemoved = false;
    size_t i = 0;
    while (i < list.dev.size()) {
        const vexa_t& v = *list.dev[i];
        if (v.stop.load() != 1) {
            ++i;
            continue;
        }
        // Only remembered here, since the unit to show next is the first one left, known once all
        // stopped units are off the list.
        if (setPromptString(v.ciSerial, 0, -1) == 1) consoleUnitRemoved = true;
        // The next unit moves into this place and is looked at in the same pass.
        taken.push_back(take_off(list, list.dev.begin() + static_cast<std::ptrdiff_t>(i)));
    }
    if (!taken.empty()) VexaPrintTable(list);
    if (consoleUnitRemoved) {
        if (list.dev.empty()) {
            setPromptString(0, 0, 1);
        } else {
            const vexa_t& first = *list.dev.front();
            setPromptString(first.ciSerial, first.fpSerial.load(), 1);
        }
    }
    return taken;
}

// Joins each thread and frees the unit's memory before clear() destroys the records.
void VexaCloseTaken(std::vector<std::unique_ptr<vexa_t>>& units) {
    for (auto& unit : units) close_unit(*unit);
    units.clear();
}

int VexaCloseAll(vexa_list_t& list) {
    if (list.debugFlags.load() != 0) pprintf("DEBUG:Closing all Vexa devices.\n");
    while (!list.dev.empty()) VexaCloseSingle(list, list.dev.front()->ciSerial);
    // Closing the units has only nulled the entries; the sets themselves are dropped here.
    list.mpSetup.clear();
    list.mpSetup.shrink_to_fit();
    list.selected = 0;
    list.dev.shrink_to_fit();
    list.fwImage.reset();
    list.fwSize = 0;
    list.lutE2 = {};
    list.lutE2Bucket = {};
    // Comes after all units are closed, because each running unit refers to this store through its
    // corrList pointer.
    cleanupCorrList(list.corrList);
    return 0;
}
