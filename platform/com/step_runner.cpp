// Runs a step until it succeeds or the host's decision passes its error on.
#include "platform/com/step_runner.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace ferrant::platform::com {

int32_t current_thread_id() {
    return static_cast<int32_t>(syscall(SYS_gettid));
}

void run_step(HostTrace& trace, int32_t step, const std::function<void()>& body) {
    for (;;) {
        try {
            body();
            return;
        } catch (const ComError& error) {
            if (trace.ErrorDecision(error, current_thread_id(), step) != kRetryStep) throw;
        }
    }
}

}  // namespace ferrant::platform::com
