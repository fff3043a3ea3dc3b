// Builds the 16-bit word stream a unit delivers through its FIFO: slow-channel (LF)
// words, probe frames ended by the serial word, RSSI triples and control codes, as
// words or as the little-endian bytes that land in a unit's receive ring.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "server/link/vexa.h"

namespace ferrant::test {

constexpr int kLfTimer = 0;
constexpr int kLfAccelY = 1;
constexpr int kLfAccelX = 2;
constexpr int kLfAccelZ = 3;
constexpr int kLfTemperature = 4;
constexpr int kLfMode = 5;
constexpr int kLfVoltage = 6;
constexpr int kLfSerial = 7;

// One probe frame: the mode word and the temperature, then `triples` RSSI triples,
// then the serial word that ends the frame.
struct ProbeFrame {
    int serial = 77;
    int mode = 0;
    int subMode = 0;
    int version = 2;
    int temperature = 2000;
    int triples = 0;
    std::array<int, 3> rssi = {100, 200, 300};
};

class FifoWords {
  public:
    FifoWords& word(uint16_t w);
    // Channel 0..7, 12-bit value.
    FifoWords& lf(int channel, int value);
    // The channel-5 word: mode bits 2..0 and 3, sub-mode, probe version (below 8).
    FifoWords& mode(int mode, int subMode = 0, int version = 2);
    FifoWords& temperature(int code) { return lf(kLfTemperature, code); }
    FifoWords& serial(int serial) { return lf(kLfSerial, serial); }
    // X, Y and Z data words, Z marked as the last axis.
    FifoWords& triple(int x, int y, int z);
    FifoWords& triples(int count, int x, int y, int z);
    // One data word, for the Y-only modes or a broken triple.
    FifoWords& data(int code, bool lastAxis = false);
    // Control word with event code 0..255.
    FifoWords& control(int code);
    FifoWords& frame(const ProbeFrame& f);

    const std::vector<uint16_t>& words() const { return words_; }
    std::vector<uint8_t> bytes() const;

  private:
    std::vector<uint16_t> words_;
};

// Appends bytes to the unit's receive ring at its write position, as a FIFO read does.
inline void push_fifo(vexa_t& v, std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) {
        v.usbFifo[static_cast<size_t>(v.usbFifoWpos)] = b;
        v.usbFifoWpos = static_cast<int>(static_cast<uint32_t>(v.usbFifoWpos + 1) & v.usbFifoMask);
    }
}

}  // namespace ferrant::test
