// The EP602 emulator: the port pair, the framing of the serial line, the one-second
// reply deadline and the requests with their binary replies.
#include "server/link/emulator.h"

#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

#include "platform/os/clock.h"
#include "server/calibration/correction.h"
#include "server/link/CI_Polling.h"
#include "server/link/debug_flags.h"
#include "server/link/fifo_parser.h"
#include "server/link/frequency_change.h"
#include "server/link/vexa.h"
#include "server/scpi/pprintf.h"

namespace os = ferrant::platform::os;
namespace serial = ferrant::platform::serial;

namespace {

constexpr int kLastPort = 255;
constexpr int kDefaultPortBefore = 9;  // com_port that does not read as a number
// 66 years with 17 leap days are 24107 days of 86400 seconds.
constexpr uint64_t kSeconds1904To1970 = 2082844800;
constexpr size_t kSerialReplySize = 33;
constexpr size_t kDateOffset = 204;
constexpr size_t kDateField = 8;  // the date's characters; byte 212 stays 0
constexpr frequency_change_log_t kChangeLog{"emuParse()", " emuParse()", DBG_EMU};

// Field low-pass frequency (Hz) of the filter digits '0' to '7'.
constexpr double kFilterHz[] = {28, 24, 8, 4.7, 4, 4, 3.2, 2.3};

// The parameter block of "?P" before the calibration date goes in.
constexpr std::array<uint8_t, 384> kParameterBlock = [] {
    // Starts zero-filled, so the gaps between the rows stay 0. The block is built at compile time,
    // where a row reaching past its end would not compile.
    std::array<uint8_t, 384> b{};
    constexpr struct {
        size_t at;
        std::array<uint8_t, 16> bytes;
        size_t count;
    } rows[] = {
        {0, {0x64, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0xC8, 0x42, 0x00, 0x00, 0xFA, 0x43}, 13},
        {16, {0x00, 0x40, 0xFA, 0x43, 0x02, 0x03, 0x03, 0x03, 0x00, 0x00, 0x80, 0x3F}, 12},
        {32,
         {0x00, 0x88, 0x10, 0x46, 0x19, 0xAD, 0x23, 0x3C, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x20,
          0x42},
         16},
        {63, {0x3F}, 1},
        {74, {0x80, 0x3F, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0x3F}, 10},
        {84,
         {0x78, 0x01, 0x01, 0x00, 0x00, 0x28, 0x3C, 0x0C, 0x06, 0x32, 0x19, 0x05, 0x4B, 0x0F, 0x1E,
          0x32},
         16},
        {100, {0x19, 0x05, 0x50, 0x5C, 0x63, 0x68, 0x6C, 0x6F, 0x72, 0x74, 0x76, 0x78}, 12},
        {127,
         {0x0A, 0x0A, 0x39, 0x33, 0x20, 0x21, 0x12, 0x20, 0x39, 0x12, 0x20, 0x09, 0x12, 0x20, 0x39,
          0x33},
         16},
        {143, {0x20}, 1},
        {213, {0x45, 0x50, 0x20, 0x36, 0x30, 0x32}, 6},
        {256,
         {0x3E, 0x3E, 0x07, 0x23, 0x31, 0x30, 0x3E, 0x3F, 0x0F, 0x27, 0x3B, 0x30, 0x30, 0x33, 0x0C,
          0x06},
         16},
        {272,
         {0x18, 0x30, 0x3C, 0x3F, 0x0F, 0x26, 0x18, 0x30, 0x3C, 0x3E, 0x0F, 0x36, 0x18, 0x30, 0x30,
          0x30},
         16},
        {288,
         {0x0C, 0x36, 0x18, 0x30, 0x3E, 0x30, 0x0F, 0x37, 0x38, 0x30, 0x3E, 0x30, 0x07, 0x23, 0x30,
          0x30},
         16},
    };
    // `count` limits the copy to the bytes given, since shorter rows are padded with zeros to 16.
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.count; ++i) b[row.at + i] = row.bytes[i];
    }
    for (size_t i = 352; i < b.size(); ++i) b[i] = 0xFF;
    return b;
}();

// The bytes as text, '.' for those that do not print.
std::string printable(std::string_view bytes) {
    std::string out(bytes);
    for (char& c : out) {
        // Where char is signed, bytes from 0x80 up are negative and the first test catches them;
        // where it is unsigned, the second one does.
        if (c < 0x20 || c > 0x7E) c = '.';
    }
    return out;
}

// Appends the float's bits low byte first, whatever the host's byte order: 1.0 (0x3F800000) goes
// out as 00 00 80 3F. code_reply() uses the opposite order.
void put_float(std::string& out, float value) {
    const auto bits = std::bit_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) out += static_cast<char>(bits >> (8 * i));
}

// 'c' followed by the truncated `code` as 16 bits, high byte first.
std::string code_reply(char c, double code) {
    // Clamped before the cast, because converting a value outside the 16-bit range would be
    // undefined; NaN fails the first comparison and becomes 0. 300.9 is sent as 300, bytes 01 2C.
    const double held = code > 0 ? (code < 65535 ? code : 65535) : 0;
    const auto v = static_cast<uint16_t>(held);
    return {c, static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

// The calibration date as local time: the external calibration's time stamp if there is
// one, else the in-house one; the epoch without a valid table. Caller holds valueLock.
std::tm calibration_date(const vexa_t& v) {
    std::time_t t = 0;
    if (actInterpolOk(v.corr) == 1) {
        uint64_t stamp = v.corr.calTimestamp != nullptr ? *v.corr.calTimestamp : 0;
        // An external time stamp of 0 counts as none and leaves the in-house one in place.
        if (v.corr.extMode != nullptr && v.corr.extMode->timestamp != 0)
            stamp = v.corr.extMode->timestamp;
        // The unsigned difference wraps for stamps before 1970, and the signed cast turns it back
        // into negative seconds.
        t = static_cast<std::time_t>(static_cast<int64_t>(stamp - kSeconds1904To1970));
    }
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

struct date_t {
    int day;
    int month;
    int year;  // two digits
};

// Holds valueLock only while the date is read, so callers format their text without it.
date_t date_of(vexa_t& v) {
    std::lock_guard lock(v.valueLock);
    const std::tm d = calibration_date(v);
    // tm_mon counts from 0 and tm_year from 1900, so 124 becomes 24. Adding 100 before the second
    // remainder keeps years before 1900 from turning negative.
    return {d.tm_mday, d.tm_mon + 1, (d.tm_year % 100 + 100) % 100};
}

std::string month_year(vexa_t& v, char what) {
    const date_t d = date_of(v);
    char text[32];
    if (what == 'p') {
        std::snprintf(text, sizeof text, "p%02d/%02d;", d.month, d.year);
    } else {
        std::snprintf(text, sizeof text, "vEP602:1.12 %02d/%02d;", d.month, d.year);
    }
    return text;
}

// Writes the date, such as "07.03.24", over bytes 204 to 211 of a copy. Exactly as many characters
// are replaced as inserted, so the reply keeps its 384 bytes and the later offsets hold.
std::string parameter_block(vexa_t& v) {
    std::string out(kParameterBlock.begin(), kParameterBlock.end());
    const date_t d = date_of(v);
    char text[kDateField + 1];
    std::snprintf(text, sizeof text, "%02d.%02d.%02d", d.day, d.month, d.year);
    out.replace(kDateOffset, kDateField, text, kDateField);
    return out;
}

// The reply begins with the request's own letter. An unknown letter gives an empty string, for
// which emuParse() sends nothing.
std::string query(vexa_t& v, char what) {
    std::string out(1, what);
    switch (what) {
        case 'A': {
            // One lock spans all axes, so that the reply does not mix values of two updates.
            std::lock_guard lock(v.valueLock);
            for (float e : v.efield) put_float(out, e);
            return out;
        }
        case 'T': {
            std::lock_guard lock(v.valueLock);
            const float* e = v.efield;
            // The sum of squares goes out without a square root: axes of 3, 4 and 0 V/m give 25.
            put_float(out, e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
            return out;
        }
        case 't': {
            double celsius = 0;
            {
                std::lock_guard lock(v.valueLock);
                celsius = lis3dhReg2Temp(v.adcTemp);
            }
            // 25 degrees give 687.84, which is truncated to 687 and sent as 02 AF.
            return code_reply('t', (celsius * 3.55 / 1000 + 0.986) / 1.6 * 1024);
        }
        case 'b': {
            int word = 0;
            {
                std::lock_guard lock(v.valueLock);
                word = v.probeVoltage;
            }
            // A word of 1815 gives 2 V, then 426.67 in the reply's scale, sent as 426 (01 AA).
            const double volts = (word - 1815) * 0.00031 + 2;
            return code_reply('b', volts / 3 / 1.6 * 1024);
        }
        case 's': {
            // The buffer is zero-filled and sent at its full 33 bytes: 11 characters of text, then
            // 22 zero bytes. Only the last four digits of the serial appear, so 12345 reads
            // "s2345S00000".
            char text[kSerialReplySize + 1] = {};
            std::snprintf(text, sizeof text, "s%04dS%05d", probeSerial(v) % 10000, 0);
            return std::string(text, kSerialReplySize);
        }
        case 'p':
        case 'v':
            return month_year(v, what);
        case 'P':
            return parameter_block(v);
        default:
            return {};
    }
}

// The decimal number at the start of `text`, as "%d" reads it but checked.
template <class T>
std::optional<T> number(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // from_chars accepts a minus sign but no plus sign, so the plus is removed here.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    T n{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Fails without digits and also when the number does not fit T. Text after the number is
    // ignored: "12x" gives 12.
    if (error != std::errc()) return std::nullopt;
    return n;
}

// "k": the frequency in units of 10 kHz; a request without a number changes nothing.
std::string set_frequency(vexa_t& v, std::string_view args) {
    // trigLock before valueLock is the order the correction update demands; the reverse order
    // could deadlock with another thread.
    std::lock_guard trig(v.trigLock);
    std::lock_guard value(v.valueLock);
    if (const std::optional<long long> n = number<long long>(args)) {
        const double f = static_cast<double>(*n) * 10000.0;
        // With a valid table the change runs through the shared frequency-change routine; without
        // one there is nothing to convert with and the value is just stored.
        if (actInterpolOk(v.corr) == 1) {
            changeFrequencyKeepingField(v, f, kChangeLog);
        } else {
            v.frequency = f;
        }
    }
    std::string out = "k";
    // Read back from the unit instead of echoing the request, so the reply shows the frequency in
    // force, in MHz. "k10000" asks for 100 MHz.
    put_float(out, static_cast<float>(v.frequency / 1e6));
    return out;
}

// A character outside '0' to '7' changes nothing but is still echoed after the 'f'; without an
// argument there is no reply.
std::string set_filter(vexa_t& v, std::string_view args) {
    if (args.empty()) return {};
    const char digit = args.front();
    if (digit >= '0' && digit <= '7') {
        std::lock_guard lock(v.valueLock);
        v.lpFrequency = kFilterHz[digit - '0'];
        // Without a selected mode only the frequency is stored and the coefficient stays as it
        // was.
        if (v.actMode >= 0) v.lpCoeff = eB1Calc(v, v.lpFrequency);
    }
    return {'f', digit};
}

// Setting an address takes two frames: 'c' opens a time window without a reply, and 'I' with a
// number from 0 to 99 must arrive within it, or the answer is "ERR".
std::string address_command(emu_t& e, const emu_frame_t& frame, std::string_view args) {
    if (args.empty()) return {};
    if (args.front() == 'c') {
        // The time of arrival, not of handling, so the reply delay does not use up the window.
        e.connectTime = frame.received;
        return {};
    }
    if (args.front() != 'I') return {};
    const bool inTime =
        e.connectTime.has_value() && frame.received - *e.connectTime <= kEmuReplyDelayNs;
    const std::optional<int> n = number<int>(args.substr(1));
    if (!inTime || !n || *n < 0 || *n > 99) return "ERR";
    e.address = *n;
    char text[8];
    std::snprintf(text, sizeof text, "I%02d", e.address);
    return text;
}

// Handles one frame whose reply time has come: two address characters, the command,
// its arguments.
void emuParse(vexa_t& v, const emu_frame_t& frame) {
    // Needs a frame of at least three characters, which take_frames() ensures; substr() would
    // throw on a shorter one. With exactly three the arguments are empty.
    const std::string_view args = std::string_view(frame.text).substr(3);
    std::string reply;
    switch (frame.text[2]) {
        case '?':
            if (!args.empty()) reply = query(v, args.front());
            break;
        case 'k':
            reply = set_frequency(v, args);
            break;
        case 'f':
            reply = set_filter(v, args);
            break;
        case 'e':
            reply = "e";
            break;
        case '@':
            reply = address_command(*v.emu, frame, args);
            break;
        default:
            break;
    }
    if (!reply.empty()) emuWrite(v, reply);
}

// Address 0 answers every frame, whatever its first two characters are. Address 7 answers only
// frames that begin with "07".
bool addressed(const emu_t& e, std::string_view frame) {
    if (e.address == 0) return true;
    char text[4];
    std::snprintf(text, sizeof text, "%02d", e.address);
    return frame.substr(0, 2) == text;
}

void receive(vexa_t& v, emu_t& e) {
    const long waiting = serial::bytes_waiting(e.port);
    const size_t room = e.rxBuf.size() - e.rxLen;
    // With a full buffer the bytes stay in the port until take_frames() has made room.
    if (waiting == 0 || room == 0) return;
    const ssize_t n =
        waiting < 0 ? -1 : serial::read_some(e.port, std::span(e.rxBuf).subspan(e.rxLen, room));
    if (n < 0) {
        pprintf("ERROR:%d|%d: emuRead() failure from %s %d\n", v.ciSerial, probeSerial(v),
                e.portName.c_str(), errno);
        return;
    }
    e.rxLen += static_cast<size_t>(n);
}

// Moves every complete frame into the queue of frames waiting for their reply: each '#'
// before a '*' starts one. A full buffer without '*' keeps only what follows its last
// '#', so that the emulator never stops listening.
void take_frames(vexa_t& v, emu_t& e) {
    const bool logIn = debug_on(v.debugFlags, DBG_IN);
    // At the queue limit complete frames stay in the buffer; emuRead() calls again once it has
    // answered some.
    while (e.pending.size() < kEmuPendingMax) {
        const std::string_view buf(e.rxBuf.data(), e.rxLen);
        const size_t star = buf.find('*');
        if (star == std::string_view::npos) break;
        const int64_t now = os::now_ns();
        // Without a '#' the search gives npos, which is above `star` and ends the loop.
        // "#12k5#07?A*" queues two frames, "12k5#07?A" and "07?A", so a frame broken off by a new
        // start does not hide the next one.
        for (size_t at = buf.find('#'); at < star; at = buf.find('#', at + 1)) {
            if (logIn) {
                pprintf("EMU recv: %s\n", printable(buf.substr(at, star + 1 - at)).c_str());
            }
            const std::string_view frame = buf.substr(at + 1, star - at - 1);
            // Two address characters and a command are the least emuParse() can index. The text is
            // copied because the buffer moves below.
            if (frame.size() >= 3) e.pending.push_back({std::string(frame), now});
        }
        e.rxLen -= star + 1;
        std::memmove(e.rxBuf.data(), e.rxBuf.data() + star + 1, e.rxLen);
    }
    if (e.rxLen < e.rxBuf.size()) return;
    const std::string_view buf(e.rxBuf.data(), e.rxLen);
    // A '*' still in the full buffer means the loop stopped at the queue limit, so the bytes are
    // complete frames and must stay.
    if (buf.find('*') != std::string_view::npos) return;
    const size_t last = buf.rfind('#');
    // A '#' at index 0 of a full buffer would free no room if kept, so everything is dropped in
    // that case too.
    const size_t drop = last == std::string_view::npos || last == 0 ? e.rxLen : last;
    pprintf(
        "WARNING:%d|%d:emuRead(), receive buffer full without a frame end, %zu bytes "
        "dropped.\n",
        v.ciSerial, probeSerial(v), drop);
    e.rxLen -= drop;
    std::memmove(e.rxBuf.data(), e.rxBuf.data() + drop, e.rxLen);
}

// Ends a run of failed writes: its first failure was logged, the count follows.
void log_failed_writes(const vexa_t& v, emu_t& e) {
    if (e.failedWrites > 1) {
        pprintf("ERROR:%d|%d:emuWrite():%zu writes to %s failed in a row\n", v.ciSerial,
                probeSerial(v), e.failedWrites, e.portName.c_str());
    }
    e.failedWrites = 0;
}

}  // namespace

// Returns 0 when the port is ready, else 1. After a failure `v.emu` still exists but with an empty
// port name, by which emuClose() knows that there is no port to delete.
int emuOpen(vexa_t& v) {
    std::lock_guard lock(*v.emuLock);
    v.emu = std::make_unique<emu_t>();
    emu_t& e = *v.emu;
    const char* setting = v.comPort != nullptr ? v.comPort->c_str() : "";
    char* end = nullptr;
    const long value = std::strtol(setting, &end, 10);
    // A setting that is missing or does not start with a number begins the search at COM10.
    const long first = end != setting ? value : kDefaultPortBefore + 1;
    const std::filesystem::path folder = v.savePath != nullptr ? *v.savePath : std::string();
    std::string name;
    long n = first;
    for (; n <= kLastPort; ++n) {
        name = "COM" + std::to_string(n);
        const serial::CreateResult made = serial::CreatePair(folder / name, e.port);
        // Neither Created nor Failed means that this name cannot be had, and the next number is
        // tried; Failed ends the search at once.
        if (made == serial::CreateResult::Created) break;
        if (made == serial::CreateResult::Failed) {
            pprintf("ERROR:%d|%d:emuOpen():error creating %s: %s\n", v.ciSerial, probeSerial(v),
                    (folder / name).c_str(), std::strerror(errno));
            return 1;
        }
    }
    // Also reached when the configured number is already above 255, as the loop then never runs.
    if (n > kLastPort) {
        pprintf("ERROR:%d|%d:emuOpen():no free port name from COM%ld to COM%d.\n", v.ciSerial,
                probeSerial(v), first, kLastPort);
        return 1;
    }
    const serial::LineStep failed = serial::set_line(e.port);
    if (failed != serial::LineStep::None) {
        pprintf(failed == serial::LineStep::GetState
                    ? "ERROR:%d|%d:emuOpen():error getting device state of %s\n"
                    : "ERROR:%d|%d:emuOpen():error setting device parameters to %s \n",
                v.ciSerial, probeSerial(v), name.c_str());
        // Deleted here because the port name is not stored yet and emuClose() would skip the pair.
        serial::DeletePair(e.port);
        return 1;
    }
    e.portName = name;
    pprintf("EP602 emulator for FP #%d ready on %s\n", probeSerial(v), e.portName.c_str());
    return 0;
}

// One pass: read what has come, queue the complete frames, answer those whose delay is over. Needs
// the `v.emu` made by emuOpen().
void emuRead(vexa_t& v) {
    emu_t& e = *v.emu;
    receive(v, e);
    take_frames(v, e);
    const int64_t now = os::now_ns();
    // Frames are queued in order of arrival, so the first one that is too young ends the loop.
    while (!e.pending.empty() && now - e.pending.front().received >= kEmuReplyDelayNs) {
        const emu_frame_t frame = std::move(e.pending.front());
        e.pending.pop_front();
        // The address is compared when the reply is due, so an address set by an earlier frame
        // already applies to frames queued behind it.
        if (addressed(e, frame.text)) emuParse(v, frame);
    }
    // Frames that waited for room in the queue count from now.
    take_frames(v, e);
}

void emuClose(vexa_t& v) {
    if (!v.emu) return;
    std::lock_guard lock(*v.emuLock);
    emu_t& e = *v.emu;
    if (!e.portName.empty()) {
        // Logged before the port goes, as a run of failures still open would otherwise lose its
        // count.
        log_failed_writes(v, e);
        pprintf("%s closed\n", e.portName.c_str());
        if (!serial::DeletePair(e.port)) {
            pprintf("ERROR:%d|%d:emuClose():Close Failed: %s\n", v.ciSerial, probeSerial(v),
                    e.portName.c_str());
        }
    }
    // The lock is reached through the unit and not through the emulator object, so it is still
    // there to be released after the reset.
    v.emu.reset();
}

// A partial write counts as a failure, and its remaining bytes are not sent later.
bool emuWrite(vexa_t& v, std::span<const char> bytes) {
    emu_t& e = *v.emu;
    const ssize_t n = serial::write_some(e.port, bytes);
    if (n != static_cast<ssize_t>(bytes.size())) {
        // Only the first failure of a run is logged here; the next successful write or emuClose()
        // reports the total, so a dead line does not flood the log.
        if (e.failedWrites++ == 0) {
            pprintf("ERROR:%d|%d:emuWrite():error writing to %s\n", v.ciSerial, probeSerial(v),
                    e.portName.c_str());
        }
        return false;
    }
    log_failed_writes(v, e);
    if (debug_on(v.debugFlags, DBG_OUT)) {
        std::string hex;
        char two[4];
        for (char c : bytes) {
            std::snprintf(two, sizeof two, "%02x ", static_cast<unsigned char>(c));
            hex += two;
        }
        const std::string_view text(bytes.data(), bytes.size());
        pprintf("EMU send: %s\" HEX: \"%s\n", printable(text).c_str(), hex.c_str());
    }
    return true;
}
