// Keyboard input of the console. A terminal is put in raw mode (keys arrive one by one,
// without echo; Ctrl-C still raises its signal) until restore_terminal() puts it back
// as it was found; a pipe or a file is read as it comes, without touching termios.
// Keys are bytes: printable characters, '\r' for Enter, 0x08 or 0x7F for Backspace, and
// kEditPrefix followed by an edit_key code for the cursor and edit keys.
//
// One thread reads keys; restore_terminal() may be called from any thread, any number
// of times, and must be called on every way out of the process that does not return
// from main through the console's end.
#pragma once

#include <cstdint>

#include "platform/term/key_decoder.h"

namespace ferrant::platform::term {

enum class KeyState : uint8_t {
    Ready,  // a key can be read at once
    None,   // no key is waiting
    End,    // the input has ended; no key will come
};

// Starts reading keys from `fd` (standard input in the server); a terminal there is
// switched to raw mode. A keyboard opened before is restored and forgotten.
void open_keyboard(int fd);

// Whether a key is waiting; never blocks longer than it takes an escape sequence that
// has begun to arrive in full.
KeyState key_waiting();

// The next key byte; 0 when none is waiting.
uint8_t read_key();

// Puts the terminal back in the mode open_keyboard found it in.
void restore_terminal();

}  // namespace ferrant::platform::term
