// The fatal stop of the server, usable from any thread.
#pragma once

// Disables the log printer, asks the program to end, prints "Press ENTER key to exit.",
// waits for a key (not when standard input is at its end) and ends with exit code 16.
[[noreturn]] void exit_programm();
