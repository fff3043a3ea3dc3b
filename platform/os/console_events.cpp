// The sigwait thread that turns signals into console control events.
#include "platform/os/console_events.h"

#include <pthread.h>

#include <csignal>
#include <thread>

namespace ferrant::platform::os {
namespace {

sigset_t console_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    return set;
}

void serve(ConsoleHandler handler) {
    const sigset_t set = console_signals();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        switch (sig) {
            case SIGINT:
                handler(ConsoleEvent::CtrlC);
                break;
            case SIGQUIT:
                handler(ConsoleEvent::CtrlBreak);
                break;
            default:
                handler(ConsoleEvent::Close);
                break;
        }
    }
}

}  // namespace

bool install_console_handler(ConsoleHandler handler) {
    if (handler == nullptr) return false;
    const sigset_t set = console_signals();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
    try {
        // Runs for the life of the process; it owns no resources to release.
        std::thread(serve, handler).detach();
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace ferrant::platform::os
