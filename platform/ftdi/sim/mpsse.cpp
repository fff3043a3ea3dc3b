// Byte-by-byte MPSSE decoding onto the simulated TAP.
#include "platform/ftdi/sim/mpsse.h"

namespace ferrant::platform::ftdi::sim {
namespace {

constexpr uint8_t kClockBytesInOut = 0x39;
constexpr uint8_t kClockBitsInOut = 0x3B;
constexpr uint8_t kClockTmsRead = 0x6E;
constexpr uint8_t kSetLowByte = 0x80;
constexpr uint8_t kLoopbackOff = 0x85;
constexpr uint8_t kSetDivisor = 0x86;
constexpr uint8_t kSendImmediate = 0x87;
constexpr uint8_t kBadCommand = 0xFA;

// Low-byte pins of the JTAG port.
constexpr uint8_t kTck = 0x01;
constexpr uint8_t kTdi = 0x02;
constexpr uint8_t kTms = 0x08;
// 0x0B; clock() steps the TAP only when all three direction bits are set.
constexpr uint8_t kJtagOutputs = kTck | kTdi | kTms;

// Argument bytes after the command byte; -1 for a command the engine does not know.
int argument_count(uint8_t command) {
    switch (command) {
        // Counts only the two length bytes; the data that follows is tracked by data_left_. No
        // count here may exceed the size of args_, which is 2.
        case kClockBytesInOut:
        case kClockBitsInOut:
        case kClockTmsRead:
        case kSetLowByte:
        case kSetDivisor:
            return 2;
        case kLoopbackOff:
        case kSendImmediate:
            return 0;
        default:
            return -1;
    }
}

}  // namespace

void Mpsse::reset() {
    abort_command();
    low_value_ = 0;
    low_direction_ = 0;
    divisor_ = 0;
}

// Pins, directions and divisor survive. command_ and args_ need no clearing because the next
// command overwrites them.
void Mpsse::abort_command() {
    in_command_ = false;
    have_ = 0;
    data_left_ = 0;
}

bool Mpsse::clock(SimFpga& fpga, bool tms, bool tdi) {
    // The levels stay latched after the clock. The byte and bit commands carry no TMS of their own
    // and use the one left here by the last TMS command or by 0x80.
    low_value_ =
        static_cast<uint8_t>((low_value_ & ~(kTms | kTdi)) | (tms ? kTms : 0) | (tdi ? kTdi : 0));
    // TDO has to be read before the edge, since fpga.clock shifts the register and would expose
    // the next bit.
    bool tdo = fpga.tdo();
    if ((low_direction_ & kJtagOutputs) == kJtagOutputs) fpga.clock(tms, tdi);
    return tdo;
}

void Mpsse::receive(std::span<const uint8_t> bytes, SimFpga& fpga, std::vector<uint8_t>& reply) {
    for (uint8_t byte : bytes) {
        // Tested before anything else, because data bytes may have the same values as commands.
        // Each one gives one reply byte, least significant bit first in both directions.
        if (data_left_ > 0) {
            bool tms = low_value_ & kTms;
            uint8_t tdo = 0;
            for (int j = 0; j < 8; ++j)
                tdo |= static_cast<uint8_t>(clock(fpga, tms, (byte >> j) & 1) << j);
            reply.push_back(tdo);
            if (--data_left_ == 0) in_command_ = false;
            continue;
        }
        if (!in_command_) {
            int n = argument_count(byte);
            // Nothing is left pending, so the next byte is decoded as a new command even if the
            // sender meant it as an argument.
            if (n < 0) {
                reply.push_back(kBadCommand);
                reply.push_back(byte);
                continue;
            }
            command_ = byte;
            have_ = 0;
            in_command_ = true;
            if (n == 0) execute(fpga, reply);
            continue;
        }
        args_[have_++] = byte;
        if (have_ == argument_count(command_)) execute(fpga, reply);
    }
}

// Runs the complete command in command_/args_. TDO bits of the bit and TMS commands
// come back shifted in from the top, so the last bit clocked is bit 7.
void Mpsse::execute(SimFpga& fpga, std::vector<uint8_t>& reply) {
    in_command_ = false;
    switch (command_) {
        case kClockBytesInOut:
            // The length field holds the count less one: FF 00 means 256 bytes, and FF FF means
            // 65536, which no longer fits 16 bits.
            data_left_ = (args_[0] | (uint32_t{args_[1]} << 8)) + 1u;
            // Keeps the command open for its data; receive closes it after the last byte.
            in_command_ = true;
            break;
        case kClockBitsInOut: {
            // One to eight bits. With three bits read as 1, 0, 1, tdo goes 0x80, 0x40, 0xA0, so a
            // short answer sits in the top bits and the caller must shift it down.
            int n = (args_[0] & 7) + 1;
            bool tms = low_value_ & kTms;
            uint8_t tdo = 0;
            for (int k = 0; k < n; ++k)
                tdo =
                    static_cast<uint8_t>((tdo >> 1) | (clock(fpga, tms, (args_[1] >> k) & 1) << 7));
            reply.push_back(tdo);
            break;
        }
        case kClockTmsRead: {
            int n = (args_[0] & 7) + 1;
            // Bit 7 is the TDI level for the whole command, while the low bits give TMS in order.
            // Arguments 04 1F clock five ones and so reset the TAP.
            bool tdi = args_[1] & 0x80;
            uint8_t tdo = 0;
            for (int k = 0; k < n; ++k)
                tdo =
                    static_cast<uint8_t>((tdo >> 1) | (clock(fpga, (args_[1] >> k) & 1, tdi) << 7));
            reply.push_back(tdo);
            break;
        }
        case kSetLowByte:
            // Only stores levels and directions: raising TCK this way does not clock the TAP.
            low_value_ = args_[0];
            low_direction_ = args_[1];
            break;
        case kSetDivisor:
            // Kept for the accessor only; it does not change how clocks are run here.
            divisor_ = static_cast<uint16_t>(args_[0] | (args_[1] << 8));
            break;
        case kLoopbackOff:
        case kSendImmediate:
            break;  // answers go out at once anyway
    }
}

}  // namespace ferrant::platform::ftdi::sim
