// Stream recording: the ring between the FIFO parser and the files, the frame
// synchronisation at external frame triggers, and the ".bin"/".lut" file pairs.
#include "server/link/streaming.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>

#include "server/calibration/interpolation.h"
#include "server/link/debug_flags.h"
#include "server/link/regdefs.h"
#include "server/link/save_file_name.h"
#include "server/link/vexa.h"
#include "server/scpi/error_push.h"
#include "server/scpi/pprintf.h"

static_assert(std::endian::native == std::endian::little, "records are written as stored");

namespace {

int ring(int p) {
    return p & kStreamRingMask;
}
// Distance of a ring position from the read position.
int offset(const stream_t& s, int p) {
    return ring(p - s.rpos);
}
int pending(const stream_t& s) {
    return ring(s.wpos - s.rpos);
}

bool debug(const vexa_t& v, int flag) {
    return debug_on(v.debugFlags, flag);
}

// Stops the recording after an error that clients must learn of.
void stop_queued(vexa_t& v, const char* what) {
    char text[160];
    snprintf(text, sizeof text, "%d|%d:%s, terminating streaming modus.", v.ciSerial,
             probeSerial(v), what);
    add_error_to_error_queue(text);
    resetStreaming(v);
}

// Appends `bytes`, whole records of `record` bytes, to `fd`; the bytes that stay in the
// file. When it takes only part of them (a full disk), it is cut back to its last whole
// record, so that no torn record ends it.
size_t append_records(int fd, std::span<const uint8_t> bytes, size_t record) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    const auto torn = static_cast<off_t>(written % record);
    if (torn == 0) return written;
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < torn || ::ftruncate(fd, end - torn) != 0) return written;
    ::lseek(fd, end - torn, SEEK_SET);
    return written - static_cast<size_t>(torn);
}

template <class T>
uint8_t* put(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
    return at + sizeof value;
}

// The table of a pending change computed again in the scratch correction; null (logged)
// when that fails.
const lut_t* old_table(vexa_t& v, const stream_lut_change_t& c, const char* who) {
    corr_t& oc = *v.stream.oldCorr;
    const int serial = probeSerial(v);
    correctionAttach(oc, serial, v.corr.rawCalData, 0);
    if (correctionSetMode(oc, serial, c.mode, c.frequency, c.extCal) != 1) {
        pprintf(
            "ERROR:%d|%d: %s: load of old calibration data failed for mode %d, frequency %lf.\n",
            v.ciSerial, serial, who, c.mode, c.frequency);
        return nullptr;
    }
    // A table of the same frequency computed a moment ago would be taken as it is.
    oc.interpolFrequency = 0;
    if (correctionInterpolate(oc, c.frequency, c.adcTemp, c.extCal) < 0 || actInterpolOk(oc) == 0) {
        pprintf(
            "ERROR:%d|%d: %s: interpolation of old calibration data failed for mode %d, "
            "frequency %lf, adcTemp %f, external cal. %u.\n",
            v.ciSerial, serial, who, c.mode, c.frequency, c.adcTemp, c.extCal);
        return nullptr;
    }
    if (debug(v, DBG_STLUT)) {
        pprintf("DEBUG:%d|%d neet old LUT: mode %d, freq %.3lf, adcT: %.2f, extCal: %d.\n",
                v.ciSerial, serial, c.mode, c.frequency, c.adcTemp, c.extCal);
    }
    return newestLut(oc);
}

// The table that applies before pending change `k`: that change's earlier table, or the
// active one after the last change.
const lut_t* table_before(vexa_t& v, int k, const char* who) {
    stream_t& s = v.stream;
    if (k < s.lutChangeCount) return old_table(v, s.lutChange[k], who);
    return actInterpolOk(v.corr) != 0 ? newestLut(v.corr) : nullptr;
}

void pop_change(stream_t& s) {
    std::move(s.lutChange.begin() + 1, s.lutChange.begin() + s.lutChangeCount, s.lutChange.begin());
    --s.lutChangeCount;
}

// Appends one record of `lut`, valid from the next sample written, to the ".lut" file.
bool write_lut_record(vexa_t& v, const lut_t& lut) {
    stream_t& s = v.stream;
    const int serial = probeSerial(v);
    if (v.corr.fpSerial != serial) {
        pprintf(
            "ERROR:%d|%d:buildlutEBuff(): MISMATCH betwenn serial numbers: %d(ci) != %d(corr)\n",
            v.ciSerial, serial, serial, v.corr.fpSerial);
    }
    const uint64_t position = s.fileProgress == 0 ? 0 : s.fileProgress + 1;
    uint8_t* at = s.lutEBuf.data();
    at = put(at, position);
    at = put(at, static_cast<uint16_t>(serial));
    at = put(at, static_cast<uint8_t>(lut.mode));
    at = put(at, lut.frequency);
    at = put(at, static_cast<float>(lut.adcTemp));
    at = put(at, static_cast<int32_t>(s.skip));
    for (int code = 0; code < kLutCodes; ++code) {
        for (int a = 0; a < kLutAxes; ++a) at = put(at, lut.E[a][code]);
    }
    if (debug(v, DBG_STR)) {
        pprintf(
            "DEBUG:%d|%d: writing new E-field lookup table to binary file, %d bytes, prog.: "
            "%llu, file prog.: %llu.\n",
            v.ciSerial, serial, static_cast<int>(kStreamLutRecordBytes),
            static_cast<unsigned long long>(s.progress),
            static_cast<unsigned long long>(s.fileProgress));
    }
    if (append_records(s.lut.fd(), s.lutEBuf, kStreamLutRecordBytes) != s.lutEBuf.size()) {
        pprintf(
            "ERROR:%d|%d:saveStreamLookupTableToFile: could not write streamLutEBuf in file, "
            "resetting streaming.\n",
            v.ciSerial, serial);
        stop_queued(v, "stream look-up table file write failed");
        return false;
    }
    return true;
}

// Writes the record of the table before pending change `k`; stops when there is none.
bool save_table(vexa_t& v, int k) {
    const lut_t* lut = table_before(v, k, "saveStreamLookupTableToFile");
    if (lut == nullptr) {
        pprintf(
            "ERROR:%d|%d: saveStreamLookupTableToFile: no valid look-up table, resetting "
            "streaming.\n",
            v.ciSerial, probeSerial(v));
        stop_queued(v, "stream look-up table not available");
        return false;
    }
    return write_lut_record(v, *lut);
}

// A new file pair, named from a fresh time stamp, with the record of the table in force.
bool open_pair(vexa_t& v) {
    stream_t& s = v.stream;
    const int serial = probeSerial(v);
    const int64_t now = std::time(nullptr);
    // A pair that follows another in the same second must not take its name.
    const int64_t earliest = s.fileCount > 0 ? s.startTime + 1 : 0;
    if (s.sync != kStreamSyncOff && s.startLock != nullptr && s.sharedStart != nullptr) {
        std::lock_guard start(*s.startLock);
        if (*s.sharedStart == 0 || *s.sharedStart == s.startTime)
            *s.sharedStart = std::max(now, earliest);
        s.startTime = *s.sharedStart;
    } else {
        s.startTime = std::max(now, earliest);
    }
    const std::string folder = v.savePath != nullptr ? *v.savePath : std::string(".");
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        pprintf("ERROR:%d|%d:Cannot open directory '%s', aborting stream logging.\n", v.ciSerial,
                serial, folder.c_str());
        stop_queued(v, "stream folder not found");
        return false;
    }
    const std::string bin = save_file_name(folder, s.prefix, serial, s.startTime, ".bin");
    const std::string lut = save_file_name(folder, s.prefix, serial, s.startTime, ".lut");
    if (debug(v, DBG_STR)) {
        pprintf("DEBUG:%d|%d: openNewStreamFile: opening streaming file '%s'.\n", v.ciSerial,
                serial, bin.c_str());
    }
    // Created new and never over an earlier recording.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    constexpr mode_t kMode = S_IRUSR | S_IRGRP | S_IROTH;
    stream_file_t binFile(::open(bin.c_str(), kFlags, kMode));
    if (!binFile.open()) {
        pprintf("ERROR:%d|%d: failed to open stream RSSI file %s, terminating stream logging.\n",
                v.ciSerial, serial, bin.c_str());
        stop_queued(v, "stream file not created");
        return false;
    }
    stream_file_t lutFile(::open(lut.c_str(), kFlags, kMode));
    if (!lutFile.open()) {
        pprintf(
            "ERROR:%d|%d: failed to open stream look-up table file %s, terminating stream "
            "logging.\n",
            v.ciSerial, serial, lut.c_str());
        stop_queued(v, "stream file not created");
        return false;
    }
    if (debug(v, DBG_STR)) {
        pprintf("DEBUG:%d|%d: opening of stream files successful, starting streaming.\n",
                v.ciSerial, serial);
    }
    s.bin = std::move(binFile);
    s.lut = std::move(lutFile);
    ++s.fileCount;
    s.fileProgress = 0;
    return save_table(v, 0);
}

void close_pair(vexa_t& v, const char* who) {
    stream_t& s = v.stream;
    if (s.bin.open() && !s.bin.close()) {
        pprintf("ERROR:%d|%d:%s: could not close RSSI streaming file.\n", v.ciSerial,
                probeSerial(v), who);
    }
    if (s.lut.open() && !s.lut.close()) {
        pprintf("ERROR:%d|%d:%s: could not close LUT streaming file.\n", v.ciSerial, probeSerial(v),
                who);
    }
}

// Writes the buffered samples, beginning new file pairs at the file limit; stops at the
// set length. False when the recording ended; samples that did not reach a file then
// leave the progress.
bool flush(vexa_t& v) {
    stream_t& s = v.stream;
    // Stopping empties the buffer.
    const size_t total = s.writeBytes;
    size_t done = 0;
    const auto failed = [&] {
        s.progress -= (total - done) / kStreamSampleBytes;
        return false;
    };
    while (done < total) {
        if (s.bin.open() && s.fileProgress >= s.fileSamples) {
            if (debug(v, DBG_STR)) {
                pprintf(
                    "DEBUG:%d|%d reached maximum file size with next %llu samples. Opening new "
                    "file for remaining %llu samples\n",
                    v.ciSerial, probeSerial(v),
                    static_cast<unsigned long long>(done / kStreamSampleBytes),
                    static_cast<unsigned long long>((total - done) / kStreamSampleBytes));
            }
            close_pair(v, "resetStreaming");
        }
        if (!s.bin.open() && !open_pair(v)) return failed();
        const uint64_t room = (s.fileSamples - s.fileProgress) * kStreamSampleBytes;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(room, total - done));
        const size_t samples =
            append_records(s.bin.fd(), std::span(s.writeBuf.data() + done, n), kStreamSampleBytes) /
            kStreamSampleBytes;
        done += samples * kStreamSampleBytes;
        s.fileProgress += samples;
        if (samples * kStreamSampleBytes != n) {
            pprintf(
                "ERROR:%d|%d: saveStreamDataBlockToFile: could not write last %llu bytes of %d "
                "bytes of obuf in file, resetting streaming.\n",
                v.ciSerial, probeSerial(v), static_cast<unsigned long long>(total - done),
                static_cast<int>(total));
            stop_queued(v, "stream file write failed");
            return failed();
        }
    }
    s.writeBytes = 0;
    if (s.length != 0 && s.progress >= s.length) {
        if (debug(v, DBG_STR)) {
            pprintf(
                "DEBUG:%d|%d reached set stream length of %llu, written %llu samples, "
                "terminating streaming.\n",
                v.ciSerial, probeSerial(v), static_cast<unsigned long long>(s.length),
                static_cast<unsigned long long>(s.progress));
        }
        resetStreaming(v);
        return false;
    }
    return true;
}

// Writes the 256 ring samples from the read position, with a table record wherever a
// pending change begins. False when the recording ended.
bool write_frame(vexa_t& v) {
    stream_t& s = v.stream;
    for (int i = 0; i < kStreamFrame; ++i) {
        const int p = ring(s.rpos + i);
        if (s.lutChangeCount > 0 && s.lutChange[0].pos == p) {
            if (!flush(v)) return false;
            // Without a file yet, or with a full one, the first record of the next pair
            // describes the table anyway.
            const bool room = s.bin.open() && s.fileProgress < s.fileSamples;
            if (room && !save_table(v, 1)) return false;
            pop_change(s);
        }
        if (s.skip != 0 && s.skipCount != s.skip) {
            ++s.skipCount;
            continue;
        }
        s.skipCount = 0;
        uint8_t* at = s.writeBuf.data() + s.writeBytes;
        at = put(at, s.parity[p]);
        for (int a = 0; a < kAxes; ++a) at = put(at, s.rssi[a][p]);
        s.writeBytes += kStreamSampleBytes;
        ++s.progress;
        if (s.length != 0 && s.progress >= s.length) return flush(v);
    }
    if (!flush(v)) return false;
    s.rpos = ring(s.rpos + kStreamFrame);
    return true;
}

void move_sample(stream_t& s, int from, int to) {
    for (int a = 0; a < kAxes; ++a) {
        s.rssi[a][to] = s.rssi[a][from];
        s.e[a][to] = s.e[a][from];
    }
    s.parity[to] = s.parity[from];
}

// Pending changes after ring position `e` move by `step` with the samples behind it.
void shift_changes(stream_t& s, int e, int step) {
    for (int k = 0; k < s.lutChangeCount; ++k) {
        if (offset(s, s.lutChange[k].pos) > offset(s, e))
            s.lutChange[k].pos = ring(s.lutChange[k].pos + step);
    }
}

void log_adjust(vexa_t& v, const char* what) {
    const stream_t& s = v.stream;
    if (!debug(v, DBG_STR)) return;
    pprintf("DEBUG:%d|%d: StreamFifo %s\t %u adjusts in %llu frames => 1 in %llu frames.\n",
            v.ciSerial, probeSerial(v), what, static_cast<unsigned>(s.adjustCount),
            static_cast<unsigned long long>(s.frameCounter),
            static_cast<unsigned long long>(s.frameCounter / std::max(s.adjustCount, 1)));
}

// Drops the last sample of the previous frame.
void deleteFifoElement(vexa_t& v) {
    stream_t& s = v.stream;
    const int e = s.frameEnd;
    for (int p = e; p != ring(s.wpos - 1); p = ring(p + 1)) move_sample(s, ring(p + 1), p);
    shift_changes(s, e, -1);
    s.wpos = ring(s.wpos - 1);
    ++s.adjustCount;
    log_adjust(v, "delete");
}

// Inserts a sample after the last one of the previous frame: the mean field strength of
// its neighbours, as a code of the table that applies there.
void interpolateStreamFifo(vexa_t& v) {
    stream_t& s = v.stream;
    const int e = s.frameEnd;
    const int at = ring(e + 1);
    for (int p = ring(s.wpos - 1); p != e; p = ring(p - 1)) move_sample(s, p, ring(p + 1));
    const int next = at == s.wpos ? e : ring(e + 2);
    int k = 0;
    while (k < s.lutChangeCount && offset(s, s.lutChange[k].pos) <= offset(s, e)) ++k;
    const lut_t* lut = table_before(v, k, "interpolateStreamFifo");
    if (lut == nullptr && debug(v, DBG_STR)) {
        pprintf(
            "DEBUG:%d|%d: interpolateStreamFifo: calibration interpolation not OK, can't "
            "interpolate RSSI values over E-Field values, using RSSI mean.\n",
            v.ciSerial, probeSerial(v));
    }
    for (int a = 0; a < kAxes; ++a) {
        const float mean = (s.e[a][e] + s.e[a][next]) / 2;
        s.e[a][at] = mean;
        s.rssi[a][at] = lut != nullptr && !std::isnan(mean)
                            ? static_cast<uint16_t>(searchOldlutEforRSSI(lut->E[a], mean))
                            : static_cast<uint16_t>((s.rssi[a][e] + s.rssi[a][next]) / 2);
    }
    s.parity[at] = s.parity[e];
    shift_changes(s, e, 1);
    s.wpos = ring(s.wpos + 1);
    ++s.adjustCount;
    log_adjust(v, "interpolate");
}

// Keeps every written frame at 256 samples: a frame one long or short that the next one
// does not make up for is corrected by one sample at the boundary before it.
void synchronizeStreamFifo(vexa_t& v) {
    stream_t& s = v.stream;
    const int n = s.frameSamples;
    uint8_t& st = s.syncState;
    if (n == kStreamFrame - 1) {
        if (st == 0) {
            st = 255;
        } else if (st == 1) {
            st = 0;
        } else {
            interpolateStreamFifo(v);
        }
    } else if (n == kStreamFrame) {
        if (st == 1) deleteFifoElement(v);
        if (st == 255) interpolateStreamFifo(v);
        st = 0;
    } else if (n == kStreamFrame + 1) {
        if (st == 0) {
            st = 1;
        } else if (st == 1) {
            deleteFifoElement(v);
        } else {
            st = 0;
        }
    } else {
        pprintf(
            "ERROR:%d|%d: synchronizeStreamFifo: ERROR: StreamFifos diverging, %u values in "
            "current trigger frame at %llu \n",
            v.ciSerial, probeSerial(v), static_cast<unsigned>(n),
            static_cast<unsigned long long>(s.frameCounter));
    }
}

}  // namespace

stream_file_t& stream_file_t::operator=(stream_file_t&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

bool stream_file_t::close() {
    return fd_ < 0 || ::close(release()) == 0;
}

bool streamStart(vexa_t& v) {
    stream_t& s = v.stream;
    try {
        s.lutEBuf.resize(kStreamLutRecordBytes);
        if (!s.oldCorr) {
            s.oldCorr = std::make_unique<corr_t>();
            correctionInit(*s.oldCorr, v.debugFlags, 0);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    s.progress = 0;
    s.fileProgress = 0;
    s.enabled = 1;
    return true;
}

void resetStreaming(vexa_t& v) {
    stream_t& s = v.stream;
    if (debug(v, DBG_STR)) pprintf("DEBUG:%d|%d:reseting Streaming.\n", v.ciSerial, probeSerial(v));
    const bool wasRecording = s.enabled != 0;
    s.enabled = 0;
    s.frameCounter = 0;
    s.frameSamples = 0;
    s.syncState = 0;
    s.adjustCount = 0;
    s.frameEnd = 0;
    s.lutChangeCount = 0;
    s.wpos = 0;
    s.rpos = 0;
    s.skipCount = 0;
    s.writeBytes = 0;
    close_pair(v, "resetStreaming()");
    s.fileCount = 0;
    if (s.startLock != nullptr && s.sharedStart != nullptr) {
        std::lock_guard start(*s.startLock);
        s.startTime = *s.sharedStart;
    }
    if (wasRecording && s.master != 0 && s.sync != kStreamSyncOff) {
        Vexa_setRegisterValue(
            v, s.sync == kStreamSyncExt ? regdef::TRIG_STREAM : regdef::TRIG_STREAM2, 0);
    }
}

void streamAddTriple(vexa_t& v, std::span<const uint16_t, 3> codes) {
    stream_t& s = v.stream;
    if (s.enabled == 0) return;
    // Synchronised recordings collect from the first frame trigger on.
    if (s.sync != kStreamSyncOff && s.frameCounter == 0) return;
    const lut_t* lut = actInterpolOk(v.corr) != 0 ? newestLut(v.corr) : nullptr;
    const int w = s.wpos;
    for (int a = 0; a < kAxes; ++a) {
        s.rssi[a][w] = codes[a];
        s.e[a][w] = lut != nullptr ? lut->E[a][codes[a]] : NAN;
    }
    s.parity[w] = static_cast<uint8_t>(v.rfFifoLfIdx[static_cast<size_t>(v.rfFifoWpos)] & 1);
    s.wpos = ring(w + 1);
    if (s.sync == kStreamSyncOff) {
        if (pending(s) == kStreamFrame) write_frame(v);
        return;
    }
    ++s.frameSamples;
    if (s.wpos == s.rpos) {
        pprintf(
            "ERROR:%d|%d:Vexa_ProcessFifo(): stream RF-Fifo overrun, terminating streaming "
            "modus.\n",
            v.ciSerial, probeSerial(v));
        stop_queued(v, "stream RF-Fifo overrun");
    }
}

void streamFrameTrigger(vexa_t& v, int code) {
    stream_t& s = v.stream;
    const uint8_t input = code == 4 ? kStreamSyncExt : kStreamSyncExt2;
    if (s.enabled == 0 || s.sync != input) return;
    if (s.frameCounter == 0) {
        s.frameCounter = 1;
        s.progress = 0;
        s.fileProgress = 0;
        s.frameSamples = 0;
        if (debug(v, DBG_STR)) {
            pprintf("DEBUG:%d|%d:Vexa_ProcessFifo, stream trigger start.\n", v.ciSerial,
                    probeSerial(v));
        }
        return;
    }
    if (s.frameCounter == 1) {
        s.frameCounter = 2;
        s.frameEnd = ring(s.wpos - 1);
        if (s.frameSamples == kStreamFrame) s.syncState = 0;
        if (s.frameSamples == kStreamFrame + 1) s.syncState = 1;
        if (s.frameSamples == kStreamFrame - 1) s.syncState = 255;
        s.frameSamples = 0;
        s.adjustCount = 0;
        return;
    }
    ++s.frameCounter;
    synchronizeStreamFifo(v);
    s.frameEnd = ring(s.wpos - 1);
    s.frameSamples = 0;
    // Frames shorter than 256 for a while leave less than a frame to write.
    if (pending(s) >= kStreamFrame) write_frame(v);
}

void streamLutChange(vexa_t& v, const stream_lut_change_t& before) {
    stream_t& s = v.stream;
    if (s.enabled == 0) return;
    if (debug(v, DBG_STLUT)) {
        pprintf(
            "DEBUG:%d|%d updateCorrectionData() stream: lutCN %d, stream fileprog %llu\t wPos "
            "%d  fifoWpos %d\n",
            v.ciSerial, probeSerial(v), s.lutChangeCount,
            static_cast<unsigned long long>(s.fileProgress), s.wpos, v.rfFifoWpos);
    }
    // A later change at the same position: the table before it is already listed.
    if (s.lutChangeCount > 0 && s.lutChange[s.lutChangeCount - 1].pos == s.wpos) return;
    if (s.lutChangeCount == kStreamLutChanges) {
        pprintf(
            "ERROR:%d|%d: stream look-up table changes pending overflow, terminating streaming.\n",
            v.ciSerial, probeSerial(v));
        stop_queued(v, "stream look-up table changes overflow");
        return;
    }
    stream_lut_change_t& c = s.lutChange[s.lutChangeCount++];
    c = before;
    c.pos = s.wpos;
}

int searchOldlutEforRSSI(std::span<const float> table, float e) {
    const auto it = std::lower_bound(table.begin(), table.end(), e);
    const int hi = static_cast<int>(std::min<std::ptrdiff_t>(it - table.begin(), table.size() - 1));
    const int lo = std::max(hi - 1, 0);
    return std::fabs(table[lo] - e) <= std::fabs(table[hi] - e) ? lo : hi;
}
