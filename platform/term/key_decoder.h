// Turns the bytes a terminal or a pipe delivers into the console's keys: the ANSI
// escape sequences of the edit keys become the two-byte codes of the console (the
// prefix 0xE0 and a letter), Enter becomes '\r', and sequences of other keys (function
// keys, modified keys) are swallowed so that they never reach the edit line.
#pragma once

#include <cstdint>
#include <string>

namespace ferrant::platform::term {

constexpr uint8_t kEditPrefix = 0xE0;

// Codes that follow kEditPrefix.
namespace edit_key {
constexpr char kUp = 'H';
constexpr char kDown = 'P';
constexpr char kLeft = 'K';
constexpr char kRight = 'M';
constexpr char kHome = 'G';
constexpr char kEnd = 'O';
constexpr char kDelete = 'S';
}  // namespace edit_key

class KeyDecoder {
  public:
    // Takes one input byte and appends the keys it completes to `keys`. A line feed
    // becomes '\r', unless it follows a carriage return: CR LF is one Enter.
    void feed(uint8_t byte, std::string& keys);
    // True while an escape sequence has begun and is not complete.
    bool in_sequence() const { return state_ != State::Ground; }
    // Drops an escape sequence that was cut short (a lone Escape key, or input that
    // ended inside a sequence).
    void abandon() { state_ = State::Ground; }

  private:
    enum class State : uint8_t { Ground, Escape, Csi, Ss3 };
    void ground(uint8_t byte, std::string& keys);
    void finish_csi(uint8_t final, std::string& keys);

    State state_ = State::Ground;
    std::string params_;  // parameter and intermediate bytes of a CSI sequence
    bool afterCr_ = false;
};

}  // namespace ferrant::platform::term
