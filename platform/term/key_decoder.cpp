// The escape-sequence decoder of the keyboard layer. Cursor keys come as ESC [ x or,
// in the terminal's application mode, ESC O x; Home, End and Delete also come as
// ESC [ n ~ with the numbers of the common terminal families.
#include "platform/term/key_decoder.h"

namespace ferrant::platform::term {
namespace {

constexpr uint8_t kEsc = 0x1B;

// The console code of a cursor-style final byte (ESC [ x, ESC O x); 0 for other keys.
char cursor_code(uint8_t final) {
    switch (final) {
        case 'A':
            return edit_key::kUp;
        case 'B':
            return edit_key::kDown;
        case 'C':
            return edit_key::kRight;
        case 'D':
            return edit_key::kLeft;
        case 'H':
            return edit_key::kHome;
        case 'F':
            return edit_key::kEnd;
        default:
            return 0;
    }
}

// The console code of ESC [ n ~; 0 for other keys (Insert, Page Up, function keys).
char tilde_code(const std::string& number) {
    if (number == "3") return edit_key::kDelete;
    if (number == "1" || number == "7") return edit_key::kHome;
    if (number == "4" || number == "8") return edit_key::kEnd;
    return 0;
}

void emit(char code, std::string& keys) {
    if (code == 0) return;
    keys += static_cast<char>(kEditPrefix);
    keys += code;
}

}  // namespace

void KeyDecoder::ground(uint8_t byte, std::string& keys) {
    const bool afterCr = afterCr_;
    afterCr_ = byte == '\r';
    if (byte == kEsc) {
        state_ = State::Escape;
    } else if (byte == '\n') {
        if (!afterCr) keys += '\r';
    } else {
        keys += static_cast<char>(byte);
    }
}

void KeyDecoder::finish_csi(uint8_t final, std::string& keys) {
    if (final == '~') {
        emit(tilde_code(params_), keys);
    } else if (params_.empty() || params_ == "1") {
        emit(cursor_code(final), keys);
    }
}

void KeyDecoder::feed(uint8_t byte, std::string& keys) {
    switch (state_) {
        case State::Ground:
            ground(byte, keys);
            return;
        case State::Escape:
            if (byte == '[') {
                state_ = State::Csi;
                params_.clear();
            } else if (byte == 'O') {
                state_ = State::Ss3;
            } else if (byte != kEsc) {
                // Escape pressed alone, then another key: the Escape is dropped.
                state_ = State::Ground;
                ground(byte, keys);
            }
            return;
        case State::Csi:
            if (byte >= 0x20 && byte <= 0x3F) {
                // Parameters and intermediates; a long run can only be a key we ignore.
                if (params_.size() < 16) params_ += static_cast<char>(byte);
                return;
            }
            state_ = State::Ground;
            if (byte >= 0x40 && byte <= 0x7E) {
                finish_csi(byte, keys);
            } else {
                ground(byte, keys);  // a control byte breaks the sequence off
            }
            return;
        case State::Ss3:
            state_ = State::Ground;
            if (byte >= 0x40 && byte <= 0x7E) {
                emit(cursor_code(byte), keys);
            } else {
                ground(byte, keys);
            }
            return;
    }
}

}  // namespace ferrant::platform::term
