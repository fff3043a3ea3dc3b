// The message-box sink: a box is recorded (owner, text, caption, type) while a test
// records them, and printed to standard error otherwise. Every box is answered with OK.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferrant::platform::win {

inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x30;
inline constexpr int IDOK = 1;

struct MessageBoxCall {
    std::uintptr_t owner;  // the owner window, 0 for none
    std::string text;
    std::string caption;
    unsigned type;
};

int message_box(std::uintptr_t owner, std::string_view text, std::string_view caption,
                unsigned type);

// Starts (and empties) or stops the record.
void record_message_boxes(bool on);
std::vector<MessageBoxCall> recorded_message_boxes();

}  // namespace ferrant::platform::win
