// Tables and sinks behind system.h, guarded by one mutex.
#include "platform/gui/system.h"

#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cstring>
#include <mutex>

// Holds process-wide settings in one lazily built object and lets callers read and change them
// from different threads. Each accessor that touches the object takes the mutex and returns a
// copy, so no reference to shared data leaves the lock. Opening a target either adds to a list or
// starts a child process, depending on the recording flag. A reset brings back the same values
// that construction sets.
extern char** environ;

namespace ferrant::platform::gui {

namespace {

struct Settings {
    std::array<Colour, 31> colours{};
    std::array<int, 8> metrics{};
    std::optional<int> wheel_lines;
    std::optional<std::string> clipboard;
    bool recording = false;
    std::vector<std::string> opens;

    Settings() { reset(); }
    void reset() {
        // Indexes not set below stay 0, which reads as black.
        colours.fill(0);
        colours[COLOR_WINDOW] = 0xFFFFFF;
        colours[COLOR_WINDOWTEXT] = 0x000000;
        // Blue is the high byte: this is red 0x00, green 0x78, blue 0xD7.
        colours[COLOR_HIGHLIGHT] = 0xD77800;
        colours[COLOR_HIGHLIGHTTEXT] = 0xFFFFFF;
        colours[COLOR_BTNFACE] = 0xF0F0F0;
        colours[COLOR_BTNSHADOW] = 0xA0A0A0;
        colours[COLOR_GRAYTEXT] = 0x6D6D6D;
        colours[COLOR_BTNHIGHLIGHT] = 0xFFFFFF;
        colours[COLOR_3DDKSHADOW] = 0x696969;
        colours[COLOR_INFOTEXT] = 0x000000;
        colours[COLOR_INFOBK] = 0xE1FFFF;
        // Positions follow the SM_ indexes: screen size, then scroll bar sizes at 2 and 3, then
        // borders at 5 and 6.
        metrics = {1920, 1080, 17, 17, 0, 1, 1, 0};
        wheel_lines = 3;
        clipboard.reset();
        recording = false;
        opens.clear();
    }
};

std::mutex mutex;

// Built on first use. Callers must already hold the mutex, which is not recursive.
Settings& settings() {
    static Settings s;
    return s;
}

using Lock = std::lock_guard<std::mutex>;

}  // namespace

Colour system_colour(int index) {
    Lock lock(mutex);
    // An index outside the table gives 0, the same as an entry that holds 0.
    return index >= 0 && size_t(index) < settings().colours.size() ? settings().colours[index] : 0;
}

void set_system_colour(int index, Colour c) {
    Lock lock(mutex);
    if (index >= 0 && size_t(index) < settings().colours.size()) settings().colours[index] = c;
}

int system_metric(int index) {
    Lock lock(mutex);
    return index >= 0 && size_t(index) < settings().metrics.size() ? settings().metrics[index] : 0;
}

void set_system_metric(int index, int value) {
    Lock lock(mutex);
    if (index >= 0 && size_t(index) < settings().metrics.size()) settings().metrics[index] = value;
}

std::optional<int> wheel_scroll_lines() {
    Lock lock(mutex);
    return settings().wheel_lines;
}

void set_wheel_scroll_lines(std::optional<int> lines) {
    Lock lock(mutex);
    settings().wheel_lines = lines;
}

LogFont message_font() {
    LogFont f;
    f.height = -12;
    f.weight = 400;
    std::strcpy(f.face_name, "DejaVu Sans");
    return f;
}

void set_clipboard_text(std::string_view text) {
    Lock lock(mutex);
    settings().clipboard = std::string(text);
}

std::optional<std::string> clipboard_text() {
    Lock lock(mutex);
    return settings().clipboard;
}

bool shell_open(std::string_view target) {
    {
        // The lock covers only this block, so a slow child process does not hold up the other
        // settings calls.
        Lock lock(mutex);
        if (settings().recording) {
            settings().opens.emplace_back(target);
            return true;
        }
    }
    // Local copies give the argument vector writable, terminated strings; a string_view need not
    // end in a zero.
    std::string program = "xdg-open", arg(target);
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    // Blocks until the child ends, and only a normal exit with status 0 counts as success.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Switching recording on or off keeps the targets noted so far; only a reset clears them.
void record_shell_open(bool on) {
    Lock lock(mutex);
    settings().recording = on;
}

std::vector<std::string> recorded_shell_opens() {
    Lock lock(mutex);
    return settings().opens;
}

int control_library_version() {
    return 6;
}

void reset_system_settings() {
    Lock lock(mutex);
    settings().reset();
}

}  // namespace ferrant::platform::gui
