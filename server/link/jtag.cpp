// The firmware check over channel A and the JTAG upload over channel B: the SVF
// player's host callbacks, the bit queue and its translation into MPSSE commands, and
// the read-back and check of TDO after each flush.
#include "server/link/jtag.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/ftdi/ftdi.h"
#include "platform/os/clock.h"
#include "server/link/debug_flags.h"
#include "server/link/usb_com.h"
#include "server/link/vexa.h"
#include "server/scpi/pprintf.h"

namespace ftdi = ferrant::platform::ftdi;
namespace os = ferrant::platform::os;

namespace {

constexpr uint8_t kBurstRead = 0x60;
constexpr int kBankSize = 128;
constexpr int kReadCalls = 3;
constexpr uint32_t kTimeoutMs = 1000;

// MPSSE commands.
constexpr uint8_t kClockBytesInOut = 0x39;  // LSB first, data out on the falling edge
constexpr uint8_t kClockBitsInOut = 0x3B;
constexpr uint8_t kClockTmsOutTdoIn = 0x6E;
constexpr uint8_t kSendImmediate = 0x87;
constexpr int kTmsRunMax = 6;

// Divisor 0 (fastest clock); low byte TMS high, with TCK, TDI and TMS outputs;
// loop-back off.
constexpr uint8_t kPortSetup[] = {0x86, 0x00, 0x00, 0x80, 0x08, 0x0B, 0x85};

// Reads that bring nothing are retried after (4096 << attempt) microseconds.
constexpr int kPollAttempts = 10;

constexpr std::string_view kChannelB = "Vexa 1.2 B";

jtag_user_t& user_of(void* user) {
    return *static_cast<jtag_user_t*>(user);
}

// The list index of the "Vexa 1.2 B" node whose serial, cut at its first "B", is
// `serial`; -1 when there is none.
int find_channel_b(std::span<const ftdi::FT_DEVICE_LIST_INFO_NODE> nodes, int serial) {
    for (size_t i = 0; i < nodes.size(); ++i) {
        const auto& n = nodes[i];
        std::string_view description(n.Description, strnlen(n.Description, sizeof n.Description));
        if (description != kChannelB) continue;
        std::string_view text(n.SerialNumber, strnlen(n.SerialNumber, sizeof n.SerialNumber));
        std::string_view digits = text.substr(0, text.find('B'));
        int value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec == std::errc() && end == digits.data() + digits.size() && value == serial) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Bit mode reset, device reset and close, each failure with its line; the handle is
// released in every case. 0, or -1 when a step failed.
int release_channel(jtag_user_t& u) {
    int rc = 0;
    if (ftdi::FT_SetBitMode(u.ftHandle, 0xFF, ftdi::FT_BITMODE_RESET) != ftdi::FT_OK) {
        pprintf("FT_SetBitMode, Can't set mode\n");
        rc = -1;
    }
    if (ftdi::FT_ResetDevice(u.ftHandle) != ftdi::FT_OK) {
        pprintf("FT_ResetDevice, Can't reset device\n");
        rc = -1;
    }
    if (ftdi::FT_Close(u.ftHandle) != ftdi::FT_OK) {
        pprintf("FT_Close, Can't close device\n");
        rc = -1;
    }
    u.ftHandle = nullptr;
    return rc;
}

// A set-up that failed after the open still gives the channel back.
int abandon_setup(jtag_user_t& u) {
    ftdi::FT_Close(u.ftHandle);
    u.ftHandle = nullptr;
    return -1;
}

int tms_of(uint8_t entry) {
    return entry & kJtagTms;
}

int tdi_of(uint8_t entry) {
    return (entry & kJtagTdi) ? 1 : 0;
}

// Writes the command in u.command with one call and, when all of it went out, notes
// its answer as a read job.
void send_command(jtag_user_t& u, const char* kind, jtag_read_job_t job) {
    const auto length = static_cast<uint32_t>(u.command.size());
    uint32_t written = 0;
    if (ftdi::FT_Write(u.ftHandle, u.command.data(), length, &written) != ftdi::FT_OK) {
        pprintf("FT_Write failed.\n");
        u.error = -1;
        return;
    }
    if (written != length) {
        pprintf("IO Error: Transfer %s write failed: (rc=%u/%u)\n", kind, written, length);
        u.error = -1;
        return;
    }
    job.command = u.commandCount++;
    u.jobs.push_back(job);
}

// Sends the run of entries from `first` that keep the TMS level the port holds, as
// whole bytes (0x39) and remaining bits (0x3B). Returns the entries sent.
size_t send_tdi_run(jtag_user_t& u, size_t first) {
    size_t n = 0;
    while (first + n < u.queue.size() && tms_of(u.queue[first + n]) == u.lastTms) ++n;
    const size_t whole = n / 8;
    const size_t bits = n % 8;
    u.command.clear();
    if (whole > 0) {
        u.command.push_back(kClockBytesInOut);
        u.command.push_back(static_cast<uint8_t>((whole - 1) & 0xFF));
        u.command.push_back(static_cast<uint8_t>((whole - 1) >> 8));
        for (size_t p = 0; p < whole; ++p) {
            uint8_t byte = 0;
            for (size_t j = 0; j < 8; ++j) {
                byte |= static_cast<uint8_t>(tdi_of(u.queue[first + 8 * p + j]) << j);
            }
            u.command.push_back(byte);
        }
    }
    if (bits > 0) {
        uint8_t byte = 0;
        for (size_t k = 0; k < bits; ++k) {
            byte |= static_cast<uint8_t>(tdi_of(u.queue[first + 8 * whole + k]) << k);
        }
        u.command.push_back(kClockBitsInOut);
        u.command.push_back(static_cast<uint8_t>(bits - 1));
        u.command.push_back(byte);
    }
    u.command.push_back(kSendImmediate);
    const auto answer = static_cast<uint32_t>(whole + (bits > 0 ? 1 : 0));
    send_command(u, "tdi", {0, answer, first, n, false});
    return n;
}

// Sends up to six entries from `first` as one 0x6E command; the run ends early at an
// entry whose driven TDI differs from an earlier driven one, as the command carries
// one TDI level. Returns the entries sent.
size_t send_tms_run(jtag_user_t& u, size_t first) {
    size_t n = 0;
    int tdi = -1;
    while (n < kTmsRunMax && first + n < u.queue.size()) {
        const uint8_t e = u.queue[first + n];
        if (e & kJtagTdiDriven) {
            if (tdi >= 0 && tdi_of(e) != tdi) break;
            tdi = tdi_of(e);
        }
        ++n;
    }
    uint8_t data = 0;
    for (size_t k = 0; k < n; ++k) data |= static_cast<uint8_t>(tms_of(u.queue[first + k]) << k);
    const int last = tms_of(u.queue[first + n - 1]);
    data |= static_cast<uint8_t>(last << n);
    if (tdi != 0) data |= 0x80;  // undriven TDI is held high
    u.command = {kClockTmsOutTdoIn, static_cast<uint8_t>(n - 1), data, kSendImmediate};
    u.lastTms = last;
    send_command(u, "tms", {0, 1, first, n, true});
    return n;
}

// Reads the answer of `job` into u.answer, polling with growing pauses while nothing
// comes. False when it stays short.
bool read_answer(jtag_user_t& u, const jtag_read_job_t& job) {
    u.answer.assign(job.bytes, 0);
    uint32_t pos = 0;
    int attempt = 0;
    while (pos < job.bytes) {
        uint32_t got = 0;
        if (ftdi::FT_Read(u.ftHandle, u.answer.data() + pos, job.bytes - pos, &got) !=
            ftdi::FT_OK) {
            pprintf("ftdi_read: failed to read\n");
            return false;
        }
        if (got == 0) {
            if (++attempt > kPollAttempts) {
                pprintf("[***] my_ftdi_read_data gives up polling <id=%u, pos=%u, size=%u>.\n",
                        job.command, pos, job.bytes);
                return false;
            }
            pprintf("[%d/8] my_ftdi_read_data with len=%u polling at %u..\n", attempt, job.bytes,
                    pos);
            os::sleep_ms((4096 << attempt) / 1000);
            continue;
        }
        pos += std::min(got, job.bytes - pos);
    }
    return true;
}

// Takes each entry's TDO bit from the answer, checks and keeps it.
void take_tdo(jtag_user_t& u, const jtag_read_job_t& job) {
    const size_t whole = job.tmsRun ? 0 : job.count / 8;
    const size_t bits = job.tmsRun ? job.count : job.count % 8;
    for (size_t k = 0; k < job.count; ++k) {
        // Bits shift in from the top of a partly filled byte.
        const size_t byte = k < 8 * whole ? k / 8 : whole;
        const size_t bit = k < 8 * whole ? k % 8 : 8 - bits + (k - 8 * whole);
        const int tdo = (u.answer[byte] >> bit) & 1;
        const uint8_t e = u.queue[job.first + k];
        if ((e & kJtagTdoChecked) && tdo != ((e & kJtagTdoExpected) ? 1 : 0)) u.error = -1;
        u.lastTdo = tdo;
    }
}

// Sends the whole queue, then reads and checks the answers in order. With an error
// pending the queue is dropped.
void buffer_flush(jtag_user_t& u) {
    for (size_t i = 0; i < u.queue.size() && u.error == 0;) {
        i += tms_of(u.queue[i]) == u.lastTms ? send_tdi_run(u, i) : send_tms_run(u, i);
    }
    for (const jtag_read_job_t& job : u.jobs) {
        if (u.error != 0) break;
        if (!read_answer(u, job)) {
            pprintf("IO Error: FTDI/USB read failed!\n");
            u.error = -1;
            break;
        }
        take_tdo(u, job);
    }
    u.jobs.clear();
    u.queue.clear();
}

int take_error(jtag_user_t& u) {
    const int rc = u.error;
    u.error = 0;
    return rc;
}

int h_setup(void* user) {
    jtag_user_t& u = user_of(user);
    u.queue.clear();
    u.queue.reserve(kJtagQueueSize);
    uint32_t count = 0;
    if (ftdi::FT_CreateDeviceInfoList(&count) != ftdi::FT_OK || count == 0) {
        pprintf("FT_CreateDeviceInfoList failed\n");
        return -1;
    }
    std::vector<ftdi::FT_DEVICE_LIST_INFO_NODE> nodes(count);
    if (ftdi::FT_GetDeviceInfoList(nodes.data(), &count) != ftdi::FT_OK) {
        pprintf("usb_com(): FT_GetDeviceInfoList(): failed to get device info\n");
        return -1;
    }
    nodes.resize(std::min<size_t>(count, nodes.size()));
    // Without the unit's channel B nothing is opened: any other device is some other
    // unit's FPGA.
    const int index = find_channel_b(nodes, u.vexa->ciSerial);
    ftdi::FT_HANDLE handle = nullptr;
    if (index < 0 || ftdi::FT_Open(index, &handle) != ftdi::FT_OK) {
        pprintf("FT_Open failed\n");
        return -1;
    }
    u.ftHandle = handle;
    if (ftdi::FT_SetTimeouts(handle, kTimeoutMs, kTimeoutMs) != ftdi::FT_OK) {
        pprintf("h_setup:FT_SetTimeouts, Can't set read and write timeout\n");
    }
    if (ftdi::FT_ResetDevice(handle) != ftdi::FT_OK) {
        pprintf("FT_ResetDevice, Can't reset device\n");
        return abandon_setup(u);
    }
    if (ftdi::FT_SetBitMode(handle, 0xFF, ftdi::FT_BITMODE_MPSSE) != ftdi::FT_OK) {
        pprintf("FT_SetBitMode, Interface setup failed (MPSSE mode).\n");
        return abandon_setup(u);
    }
    uint32_t written = 0;
    if (ftdi::FT_Write(handle, kPortSetup, sizeof kPortSetup, &written) != ftdi::FT_OK ||
        written != sizeof kPortSetup) {
        pprintf("FT_Write failed. Interface setup failed.\n");
        release_channel(u);
        return -1;
    }
    u.jobs.clear();
    u.lastTms = -1;
    u.lastTdo = -1;
    u.error = 0;
    return 0;
}

int h_shutdown(void* user) {
    jtag_user_t& u = user_of(user);
    if (release_channel(u) < 0) return -1;
    return u.error;
}

int h_pulse_tck(void* user, int tms, int tdi, int tdo, bool sync) {
    jtag_user_t& u = user_of(user);
    uint8_t e = tms ? kJtagTms : 0;
    if (tdi >= 0) e |= static_cast<uint8_t>(kJtagTdiDriven | (tdi ? kJtagTdi : 0));
    if (tdo >= 0) e |= static_cast<uint8_t>(kJtagTdoChecked | (tdo ? kJtagTdoExpected : 0));
    u.queue.push_back(e);
    if (u.queue.size() >= kJtagQueueSize) buffer_flush(u);
    if (!sync) return u.error < 0 ? u.error : 1;
    buffer_flush(u);
    if (u.error != 0) {
        pprintf("h_pulse_tck: %d\n", u.error);
        return take_error(u);
    }
    return u.lastTdo;
}

int h_sync(void* user) {
    jtag_user_t& u = user_of(user);
    buffer_flush(u);
    if (u.error != 0) pprintf("h_sync: %d\n", u.error);
    return take_error(u);
}

int h_udelay(void* user, int64_t usecs, int tms, int64_t num_tck) {
    jtag_user_t& u = user_of(user);
    buffer_flush(u);
    if (u.error != 0) {
        pprintf("h_udelay1: %d\n", u.error);
        return take_error(u);
    }
    if (num_tck > 0) {
        const int64_t start = os::now_ns();
        for (int64_t i = 0; i < num_tck; ++i) {
            if (h_pulse_tck(user, tms, -1, -1, false) < 0) break;
        }
        buffer_flush(u);
        if (u.error != 0) {
            pprintf("h_udelay2: %d\n", u.error);
            return take_error(u);
        }
        usecs -= (os::now_ns() - start) / 1000;
    }
    // Whole milliseconds, rounded up: the wait is a minimum.
    if (usecs > 0) os::sleep_ms((usecs + 999) / 1000);
    return 0;
}

int h_getbyte(void* user) {
    jtag_user_t& u = user_of(user);
    if (u.position >= u.image.size()) return -1;
    if (u.position == 0) fputs("Programming FPGA:", stderr);
    const int byte = u.image[u.position++];
    const uint64_t size = u.image.size();
    while (u.nextMark <= 100 && u.position >= size * static_cast<uint64_t>(u.nextMark) / 100) {
        fprintf(stderr, u.nextMark == 100 ? " %d%%\n" : " %d%%", u.nextMark);
        u.nextMark += 10;
    }
    return byte;
}

// The clock stays at its set-up rate; a limit of 0 is refused.
int h_set_frequency(void*, double hz) {
    return hz != 0 ? 0 : 1;
}

// The upload runs quietly: TAP states and statement status are not shown.
void h_report_tapstate(void*, svf::TapState) {}
void h_report_status(void*, std::string_view) {}

void h_report_error(void*, std::string_view file, int line, std::string_view message) {
    fprintf(stderr, "[%.*s:%d] %.*s\n", static_cast<int>(file.size()), file.data(), line,
            static_cast<int>(message.size()), message.data());
}

}  // namespace

svf::Host jtag_host(jtag_user_t& u) {
    svf::Host h;
    h.user = &u;
    h.setup = h_setup;
    h.shutdown = h_shutdown;
    h.getbyte = h_getbyte;
    h.pulse_tck = h_pulse_tck;
    h.sync = h_sync;
    h.udelay = h_udelay;
    h.set_frequency = h_set_frequency;
    h.report_tapstate = h_report_tapstate;
    h.report_status = h_report_status;
    h.report_error = h_report_error;
    return h;
}

int jtag_write(vexa_t& vexa, std::span<const uint8_t> image) {
    // Without an image there is nothing to play, which must not pass for an upload.
    if (image.empty()) {
        fprintf(stderr, "Error while playing SVF.\n");
        return 1;
    }
    jtag_user_t u;
    u.vexa = &vexa;
    u.image = image;
    const bool timing = debug_on(vexa.debugFlags, DBG_TIM);
    const int64_t start = os::now_ns();
    if (svf::play(jtag_host(u)) < 0) {
        fprintf(stderr, "Error while playing SVF.\n");
        return 1;
    }
    if (timing) fprintf(stderr, "Programming time: %.2gs.\n", (os::now_ns() - start) / 1e9);
    return 0;
}

int newFirmwareToWrite(vexa_t& vexa, int revision) {
    const int opened = Vexa_Open(vexa);
    if (opened != 0) {
        Vexa_Close(vexa);
        if (opened == -1) {
            vexa.stop = 1;
            return -1;
        }
        return 1;
    }
    uint8_t bank[kBankSize] = {};
    uint32_t got = 0;
    {
        std::lock_guard lock(vexa.linkLock);
        uint32_t written = 0;
        if (ftdi::FT_Write(vexa.ftHandle, &kBurstRead, 1, &written) != ftdi::FT_OK) written = 0;
        if (written != 1) {
            pprintf("Test CI firmware of CI %d, FT_Write failed, %u of 1 byte written\n",
                    vexa.ciSerial, written);
        } else {
            for (int call = 0; call < kReadCalls && got < kBankSize; ++call) {
                uint32_t received = 0;
                if (ftdi::FT_Read(vexa.ftHandle, bank + got, kBankSize - got, &received) !=
                    ftdi::FT_OK) {
                    pprintf("ERROR:%d|%d:ftdi_read: failed to read\n", vexa.ciSerial,
                            probeSerial(vexa));
                    got = 0;
                    break;
                }
                got += std::min<uint32_t>(received, kBankSize - got);
            }
            if (got != kBankSize) {
                pprintf(
                    "Test CI firmware of CI %d, FT_Read failed, %u of 128 bytes read, "
                    "exiting...\n",
                    vexa.ciSerial, got);
            }
        }
    }
    if (got != kBankSize) {
        Vexa_Close(vexa);
        return 1;
    }
    const int unitRevision = bank[6] + 256 * bank[7];
    Vexa_Close(vexa);
    if (unitRevision == revision) return 0;
    if (debug_on(vexa.debugFlags, DBG_FW)) {
        pprintf("DEBUG:%d|%d: CI revision %d != %d server revision\n", vexa.ciSerial,
                probeSerial(vexa), unitRevision, revision);
    }
    return 1;
}
