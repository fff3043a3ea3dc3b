// The process's one message-box sink.
#include "platform/win/message_box.h"

#include <cstdio>
#include <mutex>

namespace ferrant::platform::win {
namespace {

// Holds the recording switch and the recorded calls behind one mutex, which the public functions
// take before touching either. Showing a box either appends a copy of its arguments or prints
// them, then returns at once without waiting for anyone.
struct Sink {
    std::mutex lock;
    bool recording = false;
    std::vector<MessageBoxCall> calls;
};

Sink& sink() {
    static Sink s;
    return s;
}

}  // namespace

int message_box(std::uintptr_t owner, std::string_view text, std::string_view caption,
                unsigned type) {
    Sink& s = sink();
    std::lock_guard lock(s.lock);
    if (s.recording)
        s.calls.push_back({owner, std::string(text), std::string(caption), type});
    else
        std::fprintf(stderr, "[%.*s] %.*s\n", int(caption.size()), caption.data(), int(text.size()),
                     text.data());
    return IDOK;
}

void record_message_boxes(bool on) {
    Sink& s = sink();
    std::lock_guard lock(s.lock);
    s.recording = on;
    // Stopping empties the list too, so fetch the calls before switching recording off.
    s.calls.clear();
}

std::vector<MessageBoxCall> recorded_message_boxes() {
    Sink& s = sink();
    std::lock_guard lock(s.lock);
    return s.calls;
}

}  // namespace ferrant::platform::win
