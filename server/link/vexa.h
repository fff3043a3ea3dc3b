// The unit record and the one unit list of the server. A unit owns its rings, buffers
// and locks; the list owns the units and the state all units share.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "server/calibration/correction.h"
#include "server/calibration/statistics.h"
#include "server/link/buffer.h"
#include "server/link/emulator.h"
#include "server/link/regdefs.h"
#include "server/link/streaming.h"
#include "server/link/sweep_list.h"
#include "server/link/virtual_unit.h"

constexpr uint32_t kUsbFifoSize = 0x2000000;  // receive ring, 32 MiB
constexpr int kLfFifoSize = 0x80000;          // samples per slow-channel ring
constexpr int kLfChannels = 8;
constexpr int kRegFifoCount = 12;
constexpr int kRegFifoSize = 512;
constexpr int kAxes = 3;
// From probe mode 8 on a sample has its Y axis alone: X, Z and the magnitude have no value.
constexpr int kFirstYOnlyMode = 8;
// Probe modes 4 to 7 interleave two frames, told apart by each sample's frame parity.
constexpr int kFirstFrameMode = 4;
constexpr int kLastFrameMode = 7;

// The filter-restart flags of the FIFO parser: while the first is set it waits for the
// first probe temperature; each of the others makes the next sample its filter's start.
constexpr int kRestartWaitTemp = 0;
constexpr int kRestartRssi = 1;   // RSSI low-pass
constexpr int kRestartVbw = 2;    // video-bandwidth filter
constexpr int kRestartField = 3;  // field-strength low-pass

// Caps on client-chosen sizes: rings and trigger records beyond them are refused.
constexpr int64_t kRfFifoMaxSize = int64_t{1} << 26;
constexpr int64_t kTrigMaxSamples = int64_t{1} << 26;

// One segment of a trigger record: the table that converts its samples, shared by the
// segments of the record that use the same table, and the index of the last record
// sample the segment covers.
struct trig_segment_t {
    std::shared_ptr<const lut_t> lut;
    int64_t lutSegmentEnd = 0;
};

// Closes a file the unit owns.
struct file_closer_t {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

struct vexa_t {
    // Link identity.
    void* ftHandle = nullptr;
    uint16_t ftdiIndex = 0;
    std::string usbSerial;
    uint8_t listIndex = 0;
    std::thread thread;
    std::string description;
    std::string serialText;
    int ciSerial = 0;
    std::atomic<int> fpSerial{0};
    int fpVersion = 2;

    // Receive ring of raw FIFO bytes.
    CBuffer<uint8_t> usbFifo;
    int usbFifoWpos = 0;
    int usbFifoRpos = 0;
    int usbFifoSize = 0;
    uint32_t usbFifoMask = 0;
    std::mutex linkLock;
    const std::atomic<int>* debugFlags = nullptr;

    // Filtered RSSI history per axis and the slow-channel index of each RF sample.
    CBuffer<uint16_t> rfFifo[kAxes];
    CBuffer<int32_t> rfFifoLfIdx;
    int rfFifoWpos = 0;
    int rfFifoSize = 0;
    int rfFifoMask = 0;
    uint8_t axisIndex = 0;
    CBuffer<int16_t> lfFifo[kLfChannels];
    int lfFifoWpos = 0;
    int lfFifoSize = 0;
    int lfFifoMask = 0;

    int actMode = -1;
    int actSubMode = -1;
    std::atomic<uint8_t> stop{0};

    // Virtual unit: its simulation record, null for a real unit. Set by Vexa_MemInit
    // before the unit's thread starts and freed after it ended.
    std::unique_ptr<virt_t> virt;

    uint8_t regs[128] = {};
    uint8_t regsFresh = 0;
    // The field table is the same for every unit, so each refers to the one table.
    std::span<const regdef_t, kRegdefCount> regdefs{kRegdefs};
    std::mutex regLock;

    // Trigger record: settings and buffers (guarded by trigLock).
    int trigState = 0;
    int trigSource = 0;
    double trigLevel = 10.0;
    int trigBegin = -1000;
    int trigLength = 10000;
    int trigPoints = 1;
    int trigProgress = 0;
    int trigPtProgress = 0;
    int trigCount = 0;
    int trigPosition = 0;
    uint64_t trigSampleCount = 0;
    CBuffer<uint64_t> trigPointTimes;
    CBuffer<uint16_t> trigBufRssi[kAxes];
    CBuffer<int32_t> trigBufFrame;
    CBuffer<int16_t> trigBufLf[kLfChannels];
    int trigBufLfSize = 0;
    int trigLfCount = 0;
    // Every later point of the record was triggered by a source that writes point times.
    bool trigPointTimesSet = false;
    // The segment tables, in record order.
    std::vector<trig_segment_t> trigLutList;
    // Sweep settings and frequency list, and the stream settings (guarded by trigLock).
    sweep_t sweep;
    stream_t stream;
    std::mutex trigLock;

    // Radar settings.
    int radarAuto = 1;
    double radarThreshold = 1.0;
    int radarTrim = 0;

    uint16_t frameCount = 0;
    uint16_t frameExpected = 0;

    // Measured values (guarded by valueLock).
    double adcTemp = 0;
    double frequency = 1e8;
    double lpFrequency = 0;
    double lpCoeff = 0;
    double vbw = 0;
    double vbwCoeff = 0;
    int autoVBW = 1;
    float efield[kAxes] = {};  // V/m
    double rssi[kAxes] = {};
    double accel[kAxes] = {};
    int probeTimer = 0;
    int probeTemp = 0;
    int probeVoltage = 0;
    std::mutex valueLock;
    int filterRestart[4] = {1, 1, 1, 1};  // indexed by the kRestart* constants

    // FIFO parser state (guarded by valueLock): the triple as received, the RSSI after
    // the video-bandwidth filter, the smoothing of the acceleration, and the probe's
    // correction state with its look-up-table cache.
    uint16_t rawRssi[kAxes] = {};
    float vbwRssi[kAxes] = {};
    double accelLpFrequency = 0;
    double accelCoeff = 0;
    corr_t corr;

    // Calibration: the list's store, where the correction looks its probe up.
    const corr_list_t* corrList = nullptr;

    std::mutex statLock;
    statistics_t stat;  // guarded by statLock

    // Pulse-power settings.
    int rpTrim = 0;
    double rpDist = 1.0;
    double rpMinTime = 2e-6;
    double rpAThold = 0;
    double rpRThold = 1.0;
    int rpThMethod = 0;
    int rpClearance = 6;
    int rpMavg = 1;
    int rpSnapCount = 0;
    double rpHistResolution = 1.0;
    // The pulse-power snapshot of the record at `rpSnapCount` points and its statistics.
    hist_t rpHist;
    stats_t rpStats;

    const std::string* savePath = nullptr;
    // External-calibration measurement log: the open file and the probe serial it was
    // begun for (0: none). Used by the command side only.
    std::unique_ptr<std::FILE, file_closer_t> extCalFile;
    int extCalFileSerial = 0;
    const std::string* comPort = nullptr;
    const std::string* iniPath = nullptr;
    std::mutex* emuLock = nullptr;  // the list's, serialises port pairs across units

    // EP602 emulator while the probe runs in mode 1; the acquisition thread's alone.
    std::unique_ptr<emu_t> emu;

    // Laser time-out supervision: seconds since 1904 of the last laser enable (written
    // by the command side) and of the first TOEN after it; the condition of the last pass.
    std::atomic<uint64_t> laserEnableTime{0};
    std::atomic<uint64_t> laserReadyTime{0};
    int timeoutActive = 0;
    CBuffer<int> regFifo[kRegFifoCount];
    int regFifoWpos = 0;
    int regFifoSize = 0;
    int regFifoMask = 0;
};

// The probe serial that log lines carry after the unit serial ("ERROR:%d|%d:").
inline int probeSerial(const vexa_t& v) {
    return v.fpSerial.load(std::memory_order_relaxed);
}

// Whether probe mode `mode` gives axis 0..2 (3 and above: the magnitude) a value: from
// mode 8 on only Y has one.
inline bool modeMeasuresAxis(int mode, int axis) {
    return mode < kFirstYOnlyMode || axis == 1;
}
// The same for the unit's probe mode.
inline bool axisMeasured(const vexa_t& v, int axis) {
    return modeMeasuresAxis(v.actMode, axis);
}

// Sizes of the ini members, terminating zero included: a longer value is ignored.
constexpr size_t kIniPortSize = 8;
constexpr size_t kIniFlagSize = 2;
constexpr size_t kIniPathSize = 512;
constexpr size_t kIniPathFileSize = 520;

// A multi-probe set: units in the client's order. An entry is null when no unit matched
// it or its unit has been closed; the set keeps its length either way.
struct mp_setup_t {
    std::vector<vexa_t*> ciList;
};

struct vexa_list_t {
    std::atomic<uint8_t> autoConnect{1};
    std::vector<std::unique_ptr<vexa_t>> dev;  // sorted by ciSerial
    // Multi-probe sets under listLock: slot k - 1 holds set k, null while set k is not
    // defined. They outlive the units they name.
    std::vector<std::unique_ptr<mp_setup_t>> mpSetup;
    int selected = 0;
    std::atomic<int> debugFlags{0};
    // The unpacked FPGA image (SVF text), its size and the server's firmware revision;
    // set once at start-up, read by discovery.
    CBuffer<uint8_t> fwImage;
    int fwSize = 0;
    int fwRevision = 0;
    std::atomic<int> resetRequest{0};
    std::atomic<int> exitRequest{0};
    std::mutex listLock;
    std::mutex emuLock;
    // Common start time of synchronised recordings (seconds since 1970), under streamLock.
    std::mutex streamLock;
    int64_t streamStartTime = 0;

    // Ini values as read (Ferrant_1.2.ini).
    std::string port;
    std::string comPort;
    std::string updateCheck;
    std::string dialogOnTimeout;
    std::string host;
    std::string calPath;
    std::string savePath;
    std::string iniPath;

    // Discovery (main thread only): serials of unknown units seen by the running poll,
    // then the number of units it added; the device counts of the last enumeration.
    std::vector<int> newCI;
    int newCICount = 0;
    int vexadevices = 0;
    uint32_t numberOfDevicesOld = 0;
    // Units whose start failed: failures in a row, and the time (process clock, ms)
    // before which discovery does not try the unit again.
    struct start_retry_t {
        int ciSerial = 0;
        int failures = 0;
        int64_t notBeforeMs = 0;
    };
    std::vector<start_retry_t> startRetries;

    // Calibration and corrections: the calibration data of all probes (rebuilt on every
    // reset while no unit exists) and the squared-amplitude table of the 0.005-dB grid
    // with its search constants (built once at start).
    corr_list_t corrList;
    std::vector<double> lutE2;
    int lutE2Step = 0;
    int lutE2Zero = 0;
    int lutE2Start = 0;
    // Where the search for a squared amplitude starts, by its top bits (statistics.h).
    std::vector<uint16_t> lutE2Bucket;

    int count() const { return static_cast<int>(dev.size()); }
};
