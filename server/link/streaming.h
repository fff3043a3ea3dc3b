// Stream recording of a unit: every processed sample triple goes through a small ring to
// a ".bin" file of raw codes, and the look-up tables that convert them go to a ".lut" file
// beside it, one record whenever the table changes. A recording runs free, or is cut into
// frames of 256 samples by an external frame trigger, where single samples are inserted
// or deleted at frame boundaries so that the recordings of several units line up.
//
// The record lives in the unit and is guarded by its trigLock; everything the
// acquisition thread calls here runs with trigLock and valueLock held.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "server/calibration/correction.h"

struct vexa_t;

// Frame-trigger inputs of `stream_t::sync`.
constexpr uint8_t kStreamSyncOff = 0;
constexpr uint8_t kStreamSyncExt = 1;   // the BNC connector
constexpr uint8_t kStreamSyncExt2 = 2;  // the RJ45 socket

constexpr int kStreamRingSize = 1024;
constexpr int kStreamRingMask = kStreamRingSize - 1;
constexpr int kStreamFrame = 256;
constexpr size_t kStreamSampleBytes = 7;
constexpr size_t kStreamLutHeaderBytes = 27;
constexpr size_t kStreamLutRecordBytes = kStreamLutHeaderBytes + 16384 * 3 * sizeof(float);
constexpr uint64_t kStreamFileSamples = 1'000'000'000;
constexpr int kStreamLutChanges = 16;
constexpr size_t kStreamPrefixMax = 127;

// An open file that closes itself.
class stream_file_t {
  public:
    stream_file_t() = default;
    explicit stream_file_t(int fd) : fd_(fd) {}
    stream_file_t(stream_file_t&& other) noexcept : fd_(other.release()) {}
    stream_file_t& operator=(stream_file_t&& other) noexcept;
    ~stream_file_t() { close(); }
    int fd() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    // False when closing reported an error; the file is closed either way.
    bool close();

  private:
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    int fd_ = -1;
};

// The table that applied before a change: enough to compute it again.
struct stream_lut_change_t {
    int pos = 0;  // ring position of the first sample of the next table
    int mode = -1;
    double frequency = 0;
    double adcTemp = 0;
    uint8_t extCal = 1;
};

struct stream_t {
    // Settings (the STReam commands).
    uint8_t master = 0;
    uint8_t enabled = 0;
    uint64_t length = 0;  // samples to write, 0 without limit
    std::string prefix = "stream";
    // Frame-trigger input: off (free running), EXT or EXT2.
    uint8_t sync = kStreamSyncOff;
    int skip = 0;  // samples left out between two written ones
    // Samples per file pair before a new pair begins.
    uint64_t fileSamples = kStreamFileSamples;

    // Counters of the running recording.
    uint64_t progress = 0;      // samples written (or buffered) in this recording
    uint64_t fileProgress = 0;  // samples in the current ".bin" file
    uint16_t fileCount = 0;     // file pairs opened in this recording
    int skipCount = 0;

    // The ring: codes, field strength (for inserted samples) and frame parity.
    std::array<std::array<uint16_t, kStreamRingSize>, 3> rssi{};
    std::array<std::array<float, kStreamRingSize>, 3> e{};
    std::array<uint8_t, kStreamRingSize> parity{};
    int wpos = 0;
    int rpos = 0;

    // Frame synchronisation.
    int frameSamples = 0;   // samples stored since the last frame trigger
    int frameEnd = 0;       // ring position of the last sample of the previous frame
    int adjustCount = 0;    // samples inserted or deleted
    uint8_t syncState = 0;  // 0, 1 (last frame one long) or 255 (one short)
    uint64_t frameCounter = 0;

    // Pending table changes, oldest first.
    std::array<stream_lut_change_t, kStreamLutChanges> lutChange{};
    int lutChangeCount = 0;

    // Files and their time stamps (seconds since 1970). The shared start time and its
    // lock belong to the unit list; null for a unit outside a list.
    stream_file_t bin;
    stream_file_t lut;
    std::mutex* startLock = nullptr;
    int64_t* sharedStart = nullptr;
    int64_t startTime = 0;

    // Buffers, allocated when a recording is enabled: one frame of samples, one table
    // record, and the scratch correction that recomputes an earlier table.
    std::array<uint8_t, kStreamFrame * kStreamSampleBytes> writeBuf{};
    size_t writeBytes = 0;
    std::vector<uint8_t> lutEBuf;
    std::unique_ptr<corr_t> oldCorr;
};

// Prepares a recording (STReam:ENable 1): counters at 0, buffers allocated, `enabled` 1.
// False when memory runs out. Caller holds trigLock.
bool streamStart(vexa_t& vexa);

// Stops a recording and closes its files; a master with synchronisation stops sending
// the frame trigger. Also a no-op on an idle unit apart from the reset counters.
void resetStreaming(vexa_t& vexa);

// The sample feed: one processed triple (codes X, Y, Z, already in the RF ring).
void streamAddTriple(vexa_t& vexa, std::span<const uint16_t, 3> codes);

// Control codes 4 (EXT) and 5 (EXT2): the frame trigger.
void streamFrameTrigger(vexa_t& vexa, int code);

// A new active table: records the table used up to the next sample of a recording.
void streamLutChange(vexa_t& vexa, const stream_lut_change_t& before);

// The code whose value in `table` (16384 ascending values) lies nearest to `e`.
int searchOldlutEforRSSI(std::span<const float> table, float e);
