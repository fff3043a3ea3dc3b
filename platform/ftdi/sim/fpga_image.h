// The configuration image of the simulated unit FPGA and its JTAG instruction set,
// shared by the image generator (and its SVF writer) and the simulated TAP.
//
// Image, all fields little-endian, shifted into the configuration register (CFG_IN)
// least significant bit of byte 0 first:
//   0   4 bytes  magic "VXCF"
//   4   uint16   revision that the unit reports in REVISION once the image runs
//   6   uint16   0
//   8   uint32   payload length P
//   12  P bytes  payload
//   12+P uint32  CRC-32 (zlib) of bytes 0 .. 12+P-1
// The FPGA takes the image when START has been loaded and kStartClocks clocks have
// passed in Run-Test/Idle. A well-formed image of exactly this length becomes the
// running one (STATUS DONE); anything else sets STATUS ERROR and keeps the revision.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ferrant::platform::ftdi::sim::image {

inline constexpr std::array<uint8_t, 4> kMagic{'V', 'X', 'C', 'F'};
inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kTrailerSize = 4;
inline constexpr size_t kMaxImageSize = 16u << 20;

inline constexpr int kIrLength = 6;
enum class Instruction : uint8_t {
    Idcode = 0x01,  // 32-bit device id
    CfgIn = 0x02,   // configuration data in; loading it clears STATUS
    Start = 0x03,   // start-up: runs the image after kStartClocks idle clocks
    Status = 0x04,  // 8-bit status
    Bypass = 0x3F,  // 1-bit bypass, also for every unknown code
};
inline constexpr uint8_t kIrCapture = 0x01;  // the two low bits "01" that IEEE 1149.1 asks for
inline constexpr uint32_t kIdcode = 0x1A2B3C4D;
inline constexpr int kStatusLength = 8;
inline constexpr uint8_t kStatusDone = 0x01;   // an image runs
inline constexpr uint8_t kStatusError = 0x02;  // the last start found no valid image
inline constexpr int kStartClocks = 16;

inline constexpr uint16_t kDefaultRevision = 10520;
// Makes the SVF text about 600 KB, the size of the real unit's file.
inline constexpr size_t kDefaultPayloadSize = 296000;

// A well-formed image with a deterministic payload of `payload_size` bytes.
std::vector<uint8_t> build(uint16_t revision, size_t payload_size);
// The revision of a well-formed image, nothing for anything else.
std::optional<uint16_t> verify(std::span<const uint8_t> image);
// The SVF text that loads build(revision, payload_size): IDCODE check, CFG_IN with the
// image, START with its idle clocks, and a STATUS check that fails unless DONE is set
// and ERROR is clear.
std::string svf(uint16_t revision, size_t payload_size);

}  // namespace ferrant::platform::ftdi::sim::image
