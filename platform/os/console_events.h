// Console control events on POSIX: signals are blocked in every thread and served by
// one sigwait thread, which calls the handler synchronously. The handler may wait (the
// server's clean-up hand-shake) because no other thread is interrupted by a signal.
#pragma once

namespace ferrant::platform::os {

enum class ConsoleEvent { CtrlC, CtrlBreak, Close };

// Returns true when the event was handled.
using ConsoleHandler = bool (*)(ConsoleEvent);

// Blocks SIGINT (Ctrl-C), SIGTERM and SIGHUP (close) and SIGQUIT (Ctrl-Break) in the
// calling thread, so threads started afterwards inherit the mask, and starts the thread
// that serves them. Call before creating other threads. False when it cannot.
bool install_console_handler(ConsoleHandler handler);

}  // namespace ferrant::platform::os
