// Builds and checks the simulated FPGA image and writes the SVF text that loads it.
#include "platform/ftdi/sim/fpga_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace ferrant::platform::ftdi::sim::image {
namespace {

// Low byte first: 10520 is 0x2918 and goes out as 0x18, 0x29. At most 8 bytes, or the shift would
// exceed the width of value.
void put_le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Does no bounds check: the caller must know that at + bytes lies within the span, and bytes may
// be at most 4.
uint32_t get_le(std::span<const uint8_t> in, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t{in[at + i]} << (8 * i);
    return v;
}

uint32_t crc32_of(std::span<const uint8_t> bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes lengths as uInt; images stay far below its limit (kMaxImageSize).
    return static_cast<uint32_t>(crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
}

// SVF hex of a value whose bytes are `bytes`, least significant first: the most
// significant digit comes first, broken into lines.
void append_hex(std::string& out, std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    constexpr size_t kDigitsPerLine = 64;
    size_t written = 0;
    // Walks from the last byte to the first. The decrement inside the test lets the unsigned index
    // stop at 0 without wrapping, and an empty span adds nothing.
    for (size_t i = bytes.size(); i-- > 0;) {
        if (written > 0 && written % kDigitsPerLine == 0) out += "\n";
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
        written += 2;
    }
}

// Rounds the width up to whole bytes, so a 6-bit instruction gets two digits: CfgIn gives "02" and
// Bypass "3F".
std::string hex_of(uint64_t value, int bits) {
    std::vector<uint8_t> bytes;
    put_le(bytes, value, (bits + 7) / 8);
    std::string s;
    append_hex(s, bytes);
    return s;
}

std::string sir(Instruction i) {
    return "SIR " + std::to_string(kIrLength) + " TDI (" +
           hex_of(static_cast<uint8_t>(i), kIrLength) + ");\n";
}

}  // namespace

// A payload larger than kMaxImageSize less header and trailer still builds, but verify rejects the
// result.
std::vector<uint8_t> build(uint16_t revision, size_t payload_size) {
    std::vector<uint8_t> image(kMagic.begin(), kMagic.end());
    image.reserve(kHeaderSize + payload_size + kTrailerSize);
    put_le(image, revision, 2);
    put_le(image, 0, 2);
    put_le(image, payload_size, 4);
    // A sparse pseudo-random payload, like a configuration bitstream that is mostly
    // empty frames; the revision seeds it so that every revision has its own image.
    uint32_t state = 0x9E3779B9u ^ revision;
    for (size_t i = 0; i < payload_size; ++i) {
        // Relies on unsigned wrap-around. The state advances for every byte, though only each
        // eighth one uses it, and takes the top bits because the low bits of such a generator
        // repeat quickly.
        state = state * 1664525u + 1013904223u;
        image.push_back(i % 8 == 0 ? static_cast<uint8_t>(state >> 24) : 0);
    }
    // The CRC is computed before put_le appends anything, so it covers header and payload but not
    // itself.
    put_le(image, crc32_of(image), 4);
    return image;
}

std::optional<uint16_t> verify(std::span<const uint8_t> image) {
    // Must come first: the reads below need a full header and trailer, and the subtraction for the
    // payload length would wrap on a shorter image.
    if (image.size() < kHeaderSize + kTrailerSize || image.size() > kMaxImageSize)
        return std::nullopt;
    if (!std::equal(kMagic.begin(), kMagic.end(), image.begin())) return std::nullopt;
    if (get_le(image, 6, 2) != 0) return std::nullopt;
    uint32_t payload = get_le(image, 8, 4);
    // Demands an exact match, so trailing bytes are refused too. It also guarantees that the CRC
    // read at body stays inside the image.
    if (image.size() - kHeaderSize - kTrailerSize != payload) return std::nullopt;
    size_t body = kHeaderSize + payload;
    if (crc32_of(image.first(body)) != get_le(image, body, 4)) return std::nullopt;
    return static_cast<uint16_t>(get_le(image, 4, 2));
}

std::string svf(uint16_t revision, size_t payload_size) {
    std::vector<uint8_t> data = build(revision, payload_size);
    std::string out;
    // Two digits a byte plus a newline for every 32 bytes; the sixteenth and the 1024 leave room
    // for the statements around them.
    out.reserve(data.size() * 2 + data.size() / 16 + 1024);
    char line[160];
    std::snprintf(line, sizeof line, "// Simulated Vexa unit FPGA image, revision %u, %zu bytes.\n",
                  unsigned{revision}, data.size());
    out += line;
    out += "ENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\nSTATE IDLE;\nFREQUENCY 1.00E+07 HZ;\n";
    out += "// Device id.\n";
    out += sir(Instruction::Idcode);
    // The mask leaves out the top four bits, which hold the version in an IEEE 1149.1 device id.
    out += "SDR 32 TDI (00000000) TDO (" + hex_of(kIdcode, 32) + ") MASK (0FFFFFFF);\n";
    out += "// Configuration data.\n";
    out += sir(Instruction::CfgIn);
    out += "RUNTEST 1.00E-02 SEC;\n";
    // The length is in bits: the default payload makes 296016 bytes, or 2368128 bits. SVF shifts
    // the rightmost digit first, so writing the bytes in reverse sends byte 0 first, as shift_dr
    // expects.
    out += "SDR " + std::to_string(data.size() * 8) + " TDI (\n";
    append_hex(out, data);
    out += ");\n";
    out += "// Start-up.\n";
    out += sir(Instruction::Start);
    // Twice the clocks needed, 32 against 16, so the start does not depend on how a player counts
    // the clocks at either end of the wait.
    out += "RUNTEST " + std::to_string(2 * kStartClocks) + " TCK;\n";
    out += "// DONE set, ERROR clear.\n";
    out += sir(Instruction::Status);
    // Expands to a scan of 8 bits that expects 01 under mask 03; the other status bits are
    // ignored.
    out += "SDR " + std::to_string(kStatusLength) + " TDI (00) TDO (" +
           hex_of(kStatusDone, kStatusLength) + ") MASK (" +
           hex_of(kStatusDone | kStatusError, kStatusLength) + ");\n";
    out += sir(Instruction::Bypass);
    out += "STATE RESET;\n";
    return out;
}

}  // namespace ferrant::platform::ftdi::sim::image
