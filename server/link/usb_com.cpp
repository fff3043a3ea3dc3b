// The unit link protocol on channel A: register write 0x20, register read 0x40, burst
// read 0x60 and FIFO read 0x80, each answered by the unit; plus the channel set-up and
// release around them.
#include "server/link/usb_com.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "platform/ftdi/ftdi.h"
#include "platform/os/clock.h"
#include "server/link/debug_flags.h"
#include "server/link/vexa.h"
#include "server/link/virtual_unit.h"
#include "server/scpi/error_push.h"
#include "server/scpi/pprintf.h"

namespace ftdi = ferrant::platform::ftdi;

namespace {

// Exchanges commands and answers with a unit over its FTDI handle. An exchange is one write
// followed by a read of known length, and linkLock is held across both so that two threads cannot
// take each other's answers. Vexa_Open has to store ftHandle before any exchange, and Vexa_Close
// clears it. Register banks end up in `regs` under regLock, while FIFO data goes into the receive
// ring at usbFifoWpos. A failed exchange sets `stop`, and virtual units never reach the USB calls.
constexpr uint8_t kWriteRegister = 0x20;
constexpr uint8_t kReadRegister = 0x40;
constexpr uint8_t kBurstRead = 0x60;
constexpr uint8_t kFifoRead = 0x80;

// Together with kLinkTimeoutMs this bounds the wait for an answer: a silent unit holds the caller,
// and linkLock, for about 3 seconds.
constexpr int kReadCalls = 3;
constexpr uint32_t kLinkTimeoutMs = 1000;
constexpr uint8_t kLatencyMs = 2;
// Upper limit of one FIFO read request and of the scratch buffer that drains excess data.
constexpr uint32_t kFifoChunk = 102400;
constexpr int kBankSize = 128;

// A stopped unit, whose link failed or which is being closed, is not used again: its
// transfers fail at once and say nothing, so that after a failure no command waits out
// the link's time-outs. Tested under linkLock, which the failing transfer held.
bool not_used_again(const vexa_t& v) {
    return v.stop.load() != 0;
}

// One write call; the bytes written, 0 when the call failed.
uint32_t write_command(vexa_t& v, std::span<const uint8_t> bytes) {
    uint32_t written = 0;
    if (ftdi::FT_Write(v.ftHandle, bytes.data(), static_cast<uint32_t>(bytes.size()), &written) !=
        ftdi::FT_OK) {
        // A count that the failed call may have stored is ignored, so callers need only compare
        // the result with the command's length.
        return 0;
    }
    return written;
}

struct Answer {
    uint32_t got = 0;         // bytes received
    // Stays set even when a later call completes the answer. Success is judged by `got` alone;
    // this flag only changes what is logged.
    bool callFailed = false;  // a read call reported an error
    // The count a burst or FIFO failure line reports: none after an error call.
    uint32_t reported() const { return callFailed ? 0 : got; }
};

// Reads an answer of `out.size()` bytes with up to three read calls, each asking for
// the bytes still missing. A failing call counts as 0 bytes.
Answer read_answer(vexa_t& v, std::span<uint8_t> out) {
    const auto n = static_cast<uint32_t>(out.size());
    Answer a;
    // A timeout can end a call early, so the next one continues behind the bytes already there: if
    // 1 of 2 count bytes came, the second call asks for 1 byte at offset 1.
    for (int call = 0; call < kReadCalls && a.got < n; ++call) {
        uint32_t received = 0;
        if (ftdi::FT_Read(v.ftHandle, out.data() + a.got, n - a.got, &received) != ftdi::FT_OK) {
            pprintf("ERROR:%d|%d:ftdi_read: failed to read\n", v.ciSerial, probeSerial(v));
            a.callFailed = true;
            // Bytes of a failed call are not counted, so the next call writes over the same place.
            received = 0;
        }
        // The cap keeps `got` at or below n; otherwise n - a.got would wrap to a huge request.
        a.got += std::min(received, n - a.got);
    }
    return a;
}

// The decimal number before the first 'A' of a device serial ("12345A" gives 12345).
int serial_number_of(const char* serial) {
    // The length limit keeps the view inside the array even if no terminator is found.
    const std::string_view text(serial, strnlen(serial, ftdi::kSerialLength));
    const std::string_view digits = text.substr(0, text.find('A'));
    // Remains 0 when the text does not start with a number or the number overflows an int. Without
    // an 'A' the whole text is parsed, up to the first character that is not a digit.
    int value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

// Free bytes of the receive ring; one byte stays free so that full and empty differ.
uint32_t ring_free(const vexa_t& v) {
    // The mask corrects a write position that has wrapped below the read position: in a ring of 16
    // with wpos 2 and rpos 14, -12 & 15 gives 4 used, leaving 11 free.
    const uint32_t used = static_cast<uint32_t>(v.usbFifoWpos - v.usbFifoRpos) & v.usbFifoMask;
    return static_cast<uint32_t>(v.usbFifoSize) - 1 - used;
}

// `ok` means the exchange ended in step with the unit, not that everything was kept: with `ok`
// set, `placed` below `total` means that bytes were drained and lost.
struct FifoRead {
    bool ok = false;
    uint32_t total = 0;   // bytes the unit reported
    uint32_t placed = 0;  // bytes that entered the ring
};

// Reads one chunk of FIFO data; false (logged) when it came short.
bool read_chunk(vexa_t& v, uint8_t* dst, uint32_t chunk) {
    const Answer a = read_answer(v, {dst, chunk});
    if (a.got == chunk) return true;
    pprintf("ERROR:%d|%d:Vexa_ReadFifo, FT_Read failed, %u of %u bytes read, wpos %d, exiting...\n",
            v.ciSerial, probeSerial(v), a.reported(), chunk, v.usbFifoWpos);
    return false;
}

// The FIFO exchange itself; the caller holds linkLock.
FifoRead read_fifo_locked(vexa_t& v) {
    FifoRead r;
    const uint8_t command = kFifoRead;
    const uint32_t written = write_command(v, {&command, 1});
    if (written != 1) {
        pprintf("ERROR:%d|%d:Vexa_ReadFifo, FT_Write failed, %u of 1 bytes written, exiting...\n",
                v.ciSerial, probeSerial(v), written);
        return r;
    }
    uint8_t count[2] = {};
    const Answer got = read_answer(v, count);
    if (got.got != sizeof count) {
        pprintf("ERROR:%d|%d:Vexa_ReadFifo, FT_Read failed, %u of 2 bytes read, exiting...\n",
                v.ciSerial, probeSerial(v), got.reported());
        return r;
    }
    // The unit reports its fill level in blocks of 1024 bytes, low byte first: 0x05, 0x01 is 261
    // blocks, or 267264 bytes.
    r.total = (uint32_t{count[0]} | uint32_t{count[1]} << 8) * 1024;
    // An empty report is still followed by one byte. It must be read here, or the next command
    // would take it as the start of its own answer.
    if (r.total == 0) {
        uint8_t filler = 0;
        const Answer one = read_answer(v, {&filler, 1});
        if (one.got != 1) {
            pprintf("ERROR:%d|%d:Vexa_ReadFifo, FT_Read failed, %u of 1 byte read, exiting...\n",
                    v.ciSerial, probeSerial(v), one.reported());
            return r;
        }
        r.ok = true;
        return r;
    }
    // Whole words only, so the stream stays aligned for the parser.
    const uint32_t room = std::min(r.total, ring_free(v) & ~1u);
    const auto size = static_cast<uint32_t>(v.usbFifoSize);
    while (r.placed < room) {
        const auto wpos = static_cast<uint32_t>(v.usbFifoWpos);
        // A chunk also stops at the end of the buffer, because a read needs contiguous memory.
        // With a ring of 1048576 bytes, wpos 1000000 and room 204800, the chunks are 48576, then
        // 102400 from index 0, then 53824.
        const uint32_t chunk = std::min({room - r.placed, kFifoChunk, size - wpos});
        if (!read_chunk(v, v.usbFifo.get() + wpos, chunk)) return r;
        // Advanced only after a complete chunk, so the bytes of a short read stay outside the used
        // part of the ring. The mask turns a position equal to the size into 0.
        v.usbFifoWpos = static_cast<int>((wpos + chunk) & v.usbFifoMask);
        r.placed += chunk;
    }
    if (r.total > room) {
        // The excess is drained so that the link stays in step with the unit.
        std::vector<uint8_t> scratch(std::min(r.total - room, kFifoChunk));
        // The ring has already received the earliest bytes of the report; what is discarded here
        // is the newest. An excess of 250000 is read as 102400, 102400 and 45200 into the same
        // buffer.
        for (uint32_t left = r.total - room; left > 0;) {
            const uint32_t chunk = std::min(left, kFifoChunk);
            if (!read_chunk(v, scratch.data(), chunk)) return r;
            left -= chunk;
        }
    }
    r.ok = true;
    return r;
}

}  // namespace

// Returns 0 on success and a nonzero code otherwise, -1 being a serial mismatch; some codes cover
// two steps. The handle is stored as soon as the device opens, so after a later failure Vexa_Close
// can still release it.
int Vexa_Open(vexa_t& v) {
    if (v.virt) return 0;
    std::lock_guard lock(v.linkLock);
    ftdi::FT_HANDLE handle = nullptr;
    if (ftdi::FT_OpenEx(v.usbSerial.c_str(), ftdi::FT_OPEN_BY_SERIAL_NUMBER, &handle) !=
        ftdi::FT_OK) {
        pprintf("ERROR:%d|%d:FT_OpenEx failed for FTDI device serial number %s\n", v.ciSerial,
                probeSerial(v), v.usbSerial.c_str());
        return 1;
    }
    v.ftHandle = handle;
    ftdi::FT_DEVICE type = 0;
    uint32_t id = 0;
    char serial[ftdi::kSerialLength] = {};
    char description[ftdi::kDescriptionLength] = {};
    if (ftdi::FT_GetDeviceInfo(handle, &type, &id, serial, description, nullptr) != ftdi::FT_OK) {
        pprintf("ERROR:%d|%d:Vexa_Open:FT_GetDeviceInfo,  Can't get device info.\n", v.ciSerial,
                probeSerial(v));
        return 7;
    }
    const int device = serial_number_of(serial);
    if (device != v.ciSerial) {
        pprintf(
            "ERROR:%d|%d:Vexa_Open:found mismatch between enumerated and device serial number for "
            "device %d|%d, "
            "resetting.\n",
            v.ciSerial, probeSerial(v), v.ciSerial, device);
        return -1;
    }
    // Set before any exchange, since read_answer relies on reads returning after a limited time
    // with whatever has arrived.
    if (ftdi::FT_SetTimeouts(handle, kLinkTimeoutMs, kLinkTimeoutMs) != ftdi::FT_OK) {
        pprintf("ERROR:%d|%d:FT_SetTimeouts, Can't set read and write timeout\n", v.ciSerial,
                probeSerial(v));
        return 1;
    }
    // Only the success of the call matters; the value read is not used.
    uint8_t mode = 0;
    if (ftdi::FT_GetBitMode(handle, &mode) != ftdi::FT_OK) {
        pprintf("ERROR:%d|%d:FT_GetBitMode 1, Can't set mode\n", v.ciSerial, probeSerial(v));
        return 2;
    }
    if (ftdi::FT_SetBitMode(handle, 0xFF, ftdi::FT_BITMODE_RESET) != ftdi::FT_OK) {
        pprintf("ERROR:%d|%d:FT_SetBitMode, Reset, Can't set mode\n", v.ciSerial, probeSerial(v));
        return 4;
    }
    // The chip holds back a partly filled packet until this timer expires, so a short value keeps
    // one-byte acknowledgements from waiting long.
    if (ftdi::FT_SetLatencyTimer(handle, kLatencyMs) != ftdi::FT_OK) {
        pprintf("ERROR:%d|%d:FT_SetLatencyTimer, failed\n", v.ciSerial, probeSerial(v));
        return 5;
    }
    if (debug_on(v.debugFlags, DBG_POL)) {
        pprintf("DEBUG:%d|%d:FT_Opened FTDI device list index %d, CI serNo %s\n", v.ciSerial,
                probeSerial(v), v.ftdiIndex, v.serialText.c_str());
    }
    ferrant::platform::os::sleep_ms(500);
    if (ftdi::FT_SetBitMode(handle, 0xFF, ftdi::FT_BITMODE_SYNC_FIFO) != ftdi::FT_OK) {
        pprintf("ERROR:%d|%d:FT_SetBitMode, Sync FIFO, Can't set mode\n", v.ciSerial,
                probeSerial(v));
        return 6;
    }
    // Done last, after the mode switch: bytes left in the receive buffer would be taken for the
    // answer to the first command.
    if (ftdi::FT_Purge(handle, ftdi::FT_PURGE_RX | ftdi::FT_PURGE_TX) != ftdi::FT_OK) {
        pprintf("ERROR:%d|%d:FT_Purge Can't Purge\n", v.ciSerial, probeSerial(v));
        return 7;
    }
    return 0;
}

// Can be called repeatedly: without a handle it returns 0. Otherwise the result names the first
// step that failed: 1 bit mode, 2 device reset, 3 close. The device reset is skipped when the bit
// mode could not be reset.
int Vexa_Close(vexa_t& v) {
    if (v.virt) return 0;
    std::lock_guard lock(v.linkLock);
    if (v.ftHandle == nullptr) return 0;
    int result = 0;
    if (ftdi::FT_SetBitMode(v.ftHandle, 0xFF, ftdi::FT_BITMODE_RESET) != ftdi::FT_OK) {
        pprintf("ERROR:%d|%d:FT_SetBitMode, Can't set mode\n", v.ciSerial, probeSerial(v));
        result = 1;
    } else if (ftdi::FT_ResetDevice(v.ftHandle) != ftdi::FT_OK) {
        pprintf("ERROR:%d|%d:FT_ResetDevice, Can't reset device\n", v.ciSerial, probeSerial(v));
        result = 2;
    }
    // The handle is released even after a failed step, so that the channel can be
    // opened again when the unit comes back.
    if (ftdi::FT_Close(v.ftHandle) != ftdi::FT_OK) {
        pprintf("ERROR:%d|%d:FT_Close, Can't close device\n", v.ciSerial, probeSerial(v));
        if (result == 0) result = 3;
    }
    // Cleared even when FT_Close failed, so later calls do not use the old handle.
    v.ftHandle = nullptr;
    return result;
}

void Vexa_WriteReg(vexa_t& v, uint8_t reg, uint8_t value) {
    if (v.virt) return;
    std::lock_guard lock(v.linkLock);
    if (not_used_again(v)) return;
    const uint8_t command[3] = {kWriteRegister, reg, value};
    const uint32_t written = write_command(v, command);
    if (written != sizeof command) {
        pprintf("ERROR:%d|%d:Vexa_WriteReg, FT_Write failed, %u of 3 bytes written, exiting...\n",
                v.ciSerial, probeSerial(v), written);
        v.stop = 1;
        return;
    }
    uint8_t ack = 0;
    const uint32_t got = read_answer(v, {&ack, 1}).got;
    if (got != 1) {
        pprintf("ERROR:%d|%d:Vexa_WriteReg, FT_Read failed, %u of 1 byte read, exiting...\n",
                v.ciSerial, probeSerial(v), got);
        v.stop = 1;
    }
}

uint8_t Vexa_ReadReg(vexa_t& v, uint8_t reg) {
    if (v.virt) return 1;
    std::lock_guard lock(v.linkLock);
    if (not_used_again(v)) return 0;
    const uint8_t command[2] = {kReadRegister, reg};
    const uint32_t written = write_command(v, command);
    if (written != sizeof command) {
        pprintf("ERROR:%d|%d:Vexa_ReadReg, FT_Write failed, %u of 2 bytes written, exiting...\n",
                v.ciSerial, probeSerial(v), written);
        v.stop = 1;
        return 0;
    }
    uint8_t value = 0;
    const uint32_t got = read_answer(v, {&value, 1}).got;
    if (got != 1) {
        pprintf("ERROR:%d|%d:Vexa_ReadReg, FT_Read failed, %u of 1 byte read, exiting...\n",
                v.ciSerial, probeSerial(v), got);
        v.stop = 1;
        return 0;
    }
    return value;
}

void Vexa_ReadBurst(vexa_t& v) {
    if (v.virt) {
        virtReadBurst(v);
        return;
    }
    if (debug_on(v.debugFlags, DBG_USB))
        pprintf("DEBUG:%d|%d:Vexa_ReadBurst, start\n", v.ciSerial, probeSerial(v));
    uint8_t bank[kBankSize];
    {
        std::lock_guard lock(v.linkLock);
        if (not_used_again(v)) return;
        const uint8_t command = kBurstRead;
        const uint32_t written = write_command(v, {&command, 1});
        if (written != 1) {
            pprintf(
                "ERROR:%d|%d:Vexa_ReadBurst, FT_Write failed, %u of 1 byte written, exiting...\n",
                v.ciSerial, probeSerial(v), written);
            v.stop = 1;
            return;
        }
        const Answer got = read_answer(v, bank);
        if (got.got != sizeof bank) {
            pprintf(
                "ERROR:%d|%d:Vexa_ReadBurst !!!, FT_Read failed, %u of 128 bytes read, "
                "exiting...\n",
                v.ciSerial, probeSerial(v), got.reported());
            v.stop = 1;
            return;
        }
    }
    {
        std::lock_guard lock(v.regLock);
        std::memcpy(v.regs, bank, sizeof bank);
        v.regsFresh = 1;
    }
    if (debug_on(v.debugFlags, DBG_USB))
        pprintf("DEBUG:%d|%d:Vexa_ReadBurst, end\n", v.ciSerial, probeSerial(v));
}

int Vexa_ReadFifo(vexa_t& v) {
    if (v.virt) return virtReadFifo(v);
    if (debug_on(v.debugFlags, DBG_USB))
        pprintf("DEBUG:%d|%d:Vexa_ReadFifo, start\n", v.ciSerial, probeSerial(v));
    FifoRead r;
    {
        std::lock_guard lock(v.linkLock);
        if (not_used_again(v)) return 0;
        r = read_fifo_locked(v);
        if (!r.ok) v.stop = 1;
    }
    if (!r.ok) return 0;
    if (r.placed < r.total) {
        char text[160];
        snprintf(text, sizeof text,
                 "%d|%d:Vexa_ReadFifo, receive ring full, %u of %u bytes dropped.", v.ciSerial,
                 probeSerial(v), r.total - r.placed, r.total);
        pprintf("WARNING:%s\n", text);
        add_error_to_error_queue(text);
    }
    if (debug_on(v.debugFlags, DBG_USB))
        pprintf("DEBUG:%d|%d:Vexa_ReadFifo, end\n", v.ciSerial, probeSerial(v));
    return static_cast<int>(r.placed);
}
