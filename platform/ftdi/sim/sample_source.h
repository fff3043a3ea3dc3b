// The FIFO data of a simulated unit: an endless stream of 16-bit little-endian words
// in probe frames. A frame is the eight LF words (channel 0 timer, 1-3 acceleration,
// 4 temperature, 5 mode and version, 6 voltage, 7 probe serial) followed by the RSSI
// samples: X, Y and Z (bit 14 marks Z) in modes 0-7, Y alone (bit 14 set) above 7.
// In the combined modes (mode & 3 == 1) the frames report sub-modes 1 and 2 in turn.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/ftdi/sim/bus_config.h"

namespace ferrant::platform::ftdi::sim {

class SampleSource {
  public:
    explicit SampleSource(const SampleSettings& settings) : settings_(settings) {}

    // The next byte starts a new frame.
    void restart() { pos_ = frame_.size(); }
    // Writes the next out.size() bytes of the stream; frames started from here on
    // report `mode`.
    void generate(std::span<uint8_t> out, uint8_t mode);

  private:
    void build_frame(uint8_t mode);
    uint16_t code(int axis);

    SampleSettings settings_;
    std::vector<uint8_t> frame_;
    size_t pos_ = 0;
    uint16_t frame_number_ = 0;
    uint8_t sub_mode_ = 0;
    int32_t lfsr_ = 703710;
};

}  // namespace ferrant::platform::ftdi::sim
