// The console thread: key handling of the edit line, the history, line completion on
// Enter and ';', execution under the list lock with the console's own unit, the
// shortcut table and the query-loop thread.
#include "server/scpi/console.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/clock.h"
#include "platform/term/keyboard.h"
#include "server/link/debug_flags.h"
#include "server/link/vexa.h"
#include "server/scpi/pprintf.h"
#include "server/scpi/scpi-def.h"
#include "server/scpi/tcp_com.h"

namespace os = ferrant::platform::os;
namespace term = ferrant::platform::term;

term_loop_t termLoop;

namespace {

// A line holds at most this many keys.
constexpr size_t kMaxLineKeys = 4095;
// Longer lines are parsed as they stand, without shortcuts.
constexpr size_t kMaxShortcutLine = 32;
constexpr int kDefaultInterval = 500;
// The query loop sleeps in slices so that Enter stops it without waiting out a long
// interval.
constexpr int kLoopSliceMs = 100;

// Console thread only: the keys of the current line as received, the history and its
// cursor, and whether the next completed line is dropped after an overlong one.
std::string bufRaw;
std::vector<std::string> past_scpi_cmds;
uint64_t pastCursor = 0;
bool discardNextLine = false;

// What a shortcut does: prints the help; stands for one fixed command; sets the mode or
// the frequency to the number typed after its letter; or, listed for the help only, the
// query loop, which the line's first letter starts.
enum class Kind { Help, Fixed, Mode, Frequency, Loop };

// One typed form each. Consecutive rows with the same help text are listed together,
// their names joined by '/'. A trailing 0 addresses all units.
struct Shortcut {
    const char* name;  // ignoring case; "mx" and "fx" stand for the letter and a number
    Kind kind;
    const char* command;
    const char* help;
};

constexpr const char* kHelpHelp = "Print description for all shortcut SCPI commands.";
constexpr const char* kLaserHelp = "Enable or disable supply laser.";
constexpr const char* kModeHelp = "Query E-field Probe measurement mode.";
constexpr const char* kFrequencyHelp = "Query frequency for frequency-compensated operation.";
constexpr const char* kFieldHelp = "Query E-field components and magnitude.";
constexpr const char* kRssiHelp = "Query RSSI value for x-, y- and z-axis.";
constexpr const char* kLinkHelp = "Query MAGA, MAGB and laser supply current.";
constexpr const char* kLoopHelp = "Query c[?] every x(default 500) msec. Press ENTER to quit.";

constexpr Shortcut kShortcuts[] = {
    {"h", Kind::Help, nullptr, kHelpHelp},
    {"h?", Kind::Help, nullptr, kHelpHelp},
    {"help", Kind::Help, nullptr, kHelpHelp},
    {"help?", Kind::Help, nullptr, kHelpHelp},
    {"on", Kind::Fixed, "syst:las:en 1,0", kLaserHelp},
    {"off", Kind::Fixed, "syst:las:en 0,0", kLaserHelp},
    {"mx", Kind::Mode, nullptr, "Set E-field Probe operating mode to x."},
    {"m", Kind::Fixed, "meas:mode? 0", kModeHelp},
    {"m?", Kind::Fixed, "meas:mode? 0", kModeHelp},
    {"fx", Kind::Frequency, nullptr, "Set frequency for frequency-compensated operation to x."},
    {"f", Kind::Fixed, "syst:freq? 0", kFrequencyHelp},
    {"f?", Kind::Fixed, "syst:freq? 0", kFrequencyHelp},
    {"e", Kind::Fixed, "meas:e:all? 0", kFieldHelp},
    {"e?", Kind::Fixed, "meas:e:all? 0", kFieldHelp},
    {"r", Kind::Fixed, "meas:rs:all? 0", kRssiHelp},
    {"r?", Kind::Fixed, "meas:rs:all? 0", kRssiHelp},
    {"s", Kind::Fixed, "meas:ci:laserlink? 0", kLinkHelp},
    {"s?", Kind::Fixed, "meas:ci:laserlink? 0", kLinkHelp},
    {"l[x] c[?]", Kind::Loop, nullptr, kLoopHelp},
    {"loop[x] c[?]", Kind::Loop, nullptr, kLoopHelp},
};

// The help, listed from the shortcut table.
std::string help_text() {
    const std::string stars(69, '*');
    std::string text =
        "\nListing all shortcut, case-insensitive SCPI commands:\n"
        "(For the complete SCPI list please refer to the Ferrant_1.2_Manual.pdf.)\n" +
        stars + "\n";
    const char* listed = nullptr;
    for (const Shortcut& s : kShortcuts) {
        if (listed != nullptr && std::string_view(s.help) == listed) {
            text += '/';
            text += s.name;
            continue;
        }
        if (listed != nullptr) text += std::string("\n\t") + listed + "\n";
        text += s.name;
        listed = s.help;
    }
    text += std::string("\n\t") + listed + "\n" + stars + "\n\n";
    return text;
}

bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The decimal number at the start of `text`, saturated at INT_MAX.
int leading_number(std::string_view text) {
    long long value = 0;
    for (char c : text) {
        if (!is_digit(c)) break;
        value = value * 10 + (c - '0');
        if (value > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(value);
}

bool is_help(std::string_view text) {
    return std::any_of(std::begin(kShortcuts), std::end(kShortcuts), [text](const Shortcut& s) {
        return s.kind == Kind::Help && same_text(text, s.name);
    });
}

// The command a shortcut stands for; the text itself when it is none.
std::string expand_shortcut(const std::string& text) {
    char buf[512];  // room for any double in %f
    const bool numbered = text.size() >= 2 && is_digit(text[1]);
    for (const Shortcut& s : kShortcuts) {
        if (s.kind == Kind::Fixed && same_text(text, s.name)) return s.command;
        if (!numbered || !same_text(text.substr(0, 1), std::string_view(s.name, 1))) continue;
        if (s.kind == Kind::Mode) {
            snprintf(buf, sizeof buf, "syst:mode %d,0",
                     leading_number(std::string_view(text).substr(1)));
            return buf;
        }
        if (s.kind == Kind::Frequency) {
            snprintf(buf, sizeof buf, "syst:freq %f,0", std::strtod(text.c_str() + 1, nullptr));
            return buf;
        }
    }
    return text;
}

void print_dump(const vexa_list_t& list) {
    if (debug_on(&list.debugFlags, DBG_OUT)) printRecV();
}

void redraw() {
    pprintf(nullptr);
}

// Under the terminal lock: blanks the visible line as it stands, then applies `edit`.
template <typename Edit>
void edit_line(Edit edit) {
    {
        std::lock_guard lock(terminal.terminalMutex);
        clear_prompt_line();
        edit(terminal.act_scpi_cmd_left, terminal.act_scpi_cmd_right);
    }
    redraw();
}

void empty_line() {
    std::lock_guard lock(terminal.terminalMutex);
    terminal.act_scpi_cmd_left.clear();
    terminal.act_scpi_cmd_right.clear();
}

// Points `selected` at the console's unit (the first one when it is gone) and makes
// that unit the running command's and the console's. Caller holds listLock.
void select_console_unit(vexa_list_t& list) {
    terminal.terminal_act_serno = select_callers_unit(list, terminal.terminal_act_serno.load());
}

// A command selected another unit: it becomes the console's, and the prompt says so
// with the next output. Caller holds listLock.
void adopt_selected_unit(const vexa_list_t& list) {
    terminal.terminal_act_serno = selectedSerNo;
    for (const auto& unit : list.dev) {
        if (unit->ciSerial == selectedSerNo) {
            setPromptString(unit->ciSerial, unit->fpSerial.load(), 3);
            return;
        }
    }
    setPromptString(0, 0, 3);
}

// Joins a loop thread that ended by itself. Safe under listLock: a loop seen not
// running takes no lock any more.
void join_finished_loop() {
    if (!termLoop.running.load() && termLoop.thread.joinable()) termLoop.thread.join();
}

void execute_line(vexa_list_t& list, const std::string& line) {
    std::lock_guard lock(list.listLock);
    select_console_unit(list);
    const int before = selectedSerNo;
    currentHandle = kConsoleHandle;
    lastCommand = line;
    if (debug_on(&list.debugFlags, DBG_IN)) dbgprint("SCPI recv: ", line);
    if (preParseSCPICommand(scpi_context_terminal, line) == 0) {
        scpi::Parse(scpi_context_terminal, line);
        print_dump(list);
    }
    fflush(stdout);
    if (selectedSerNo != before && selectedSerNo != 0) adopt_selected_unit(list);
}

void remember_line(const std::string& line) {
    if (!line.empty() && line[0] != '\r') {
        try {
            past_scpi_cmds.push_back(line.substr(0, line.size() - 1));
        } catch (const std::bad_alloc&) {
            pprintf("consoleThread(): failed to realloc past_scpi_cmds to size %llu.\n",
                    static_cast<unsigned long long>(past_scpi_cmds.size() + 1));
            past_scpi_cmds.clear();
        }
    }
    pastCursor = past_scpi_cmds.size();
}

// The left part ends with '\r' (Enter, or a ';' turned into one): the line is
// complete. The text right of the cursor belongs to it too.
void complete_line(vexa_list_t& list) {
    std::string line;
    {
        std::lock_guard lock(terminal.terminalMutex);
        std::string& left = terminal.act_scpi_cmd_left;
        std::string& right = terminal.act_scpi_cmd_right;
        if (left.empty()) return;
        if (left.back() == ';') {
            left.back() = '\r';
        } else if (left.back() != '\r') {
            return;
        }
        fputs("\r\n", stderr);
        if (!right.empty()) {
            left.pop_back();
            left += right;
            left += '\r';
            right.clear();
        }
        line = left;
    }
    bufRaw.clear();
    if (discardNextLine) {
        discardNextLine = false;
    } else {
        execute_line(list, line);
        remember_line(line);
    }
    empty_line();
    redraw();
}

// Drops the line and what is typed ahead of it. When Enter is among the keys dropped
// the overlong line has ended there, and the keys after it form the next line.
void overlong_line() {
    {
        std::lock_guard lock(terminal.terminalMutex);
        clear_prompt_line();
        terminal.act_scpi_cmd_left.clear();
        terminal.act_scpi_cmd_right.clear();
    }
    bufRaw.clear();
    discardNextLine = true;
    while (term::key_waiting() == term::KeyState::Ready) {
        if (term::read_key() == '\r') {
            discardNextLine = false;
            break;
        }
    }
    pprintf(
        "SCPI ERROR: maximum Command buffer length exceeded. Command will not be parsed. \n"
        "Waiting for NEWLINE to continue.");
}

void history_up() {
    if (past_scpi_cmds.empty() || pastCursor == 0) return;
    --pastCursor;
    printOldSCPICommand();
}

void history_down() {
    if (pastCursor + 1 < past_scpi_cmds.size()) {
        ++pastCursor;
    } else {
        pastCursor = past_scpi_cmds.size();
    }
    printOldSCPICommand();
}

void edit_key(char code) {
    bufRaw.resize(bufRaw.size() - 2);
    switch (code) {
        case term::edit_key::kUp:
            history_up();
            break;
        case term::edit_key::kDown:
            history_down();
            break;
        case term::edit_key::kLeft:
            edit_line([](std::string& left, std::string& right) {
                if (left.empty()) return;
                right.insert(right.begin(), left.back());
                left.pop_back();
            });
            break;
        case term::edit_key::kRight:
            edit_line([](std::string& left, std::string& right) {
                if (right.empty()) return;
                left += right.front();
                right.erase(0, 1);
            });
            break;
        case term::edit_key::kEnd:
            edit_line([](std::string& left, std::string& right) {
                left += right;
                right.clear();
            });
            break;
        case term::edit_key::kHome:
            edit_line([](std::string& left, std::string& right) {
                right.insert(0, left);
                left.clear();
            });
            break;
        case term::edit_key::kDelete:
            edit_line([](std::string&, std::string& right) {
                if (!right.empty()) right.erase(0, 1);
            });
            break;
        default:
            break;  // other prefixed keys only leave the record
    }
}

size_t line_length() {
    std::lock_guard lock(terminal.terminalMutex);
    return terminal.act_scpi_cmd_left.size() + terminal.act_scpi_cmd_right.size();
}

void handle_key(vexa_list_t& list, uint8_t key) {
    bufRaw += static_cast<char>(key);
    const bool prefixed =
        bufRaw.size() >= 2 && static_cast<uint8_t>(bufRaw[bufRaw.size() - 2]) == term::kEditPrefix;
    if (prefixed) {
        edit_key(static_cast<char>(key));
    } else if (key >= 0x20 && key <= 0x7E) {
        edit_line([key](std::string& left, std::string&) { left += static_cast<char>(key); });
    } else if (key == '\r') {
        if (termLoop.running.load() && bufRaw.size() == 1) {
            bufRaw.clear();
            stopTermLoop();
            pprintf("Query loop quit.\n");
            return;
        }
        std::lock_guard lock(terminal.terminalMutex);
        terminal.act_scpi_cmd_left += '\r';
    } else if (key == 0x08 || key == 0x7F) {
        edit_line([](std::string& left, std::string&) {
            if (!left.empty()) left.pop_back();
        });
        bufRaw.resize(bufRaw.size() >= 2 ? bufRaw.size() - 2 : 0);
    }
    if (bufRaw.size() > kMaxLineKeys || line_length() > kMaxLineKeys) {
        overlong_line();
        return;
    }
    complete_line(list);
}

}  // namespace

void resetTermLoop() {
    termLoop.interval = kDefaultInterval;
    termLoop.command.clear();
    termLoop.stop = false;
    termLoop.running = false;
}

void stopTermLoop() {
    termLoop.stop = true;
    if (termLoop.thread.joinable()) termLoop.thread.join();
    termLoop.stop = false;
}

void printOldSCPICommand() {
    edit_line([](std::string& left, std::string& right) {
        left = pastCursor < past_scpi_cmds.size() ? past_scpi_cmds[pastCursor] : std::string();
        right.clear();
    });
}

int preParseSCPICommand(scpi::Context& ctx, std::string_view line) {
    if (line.size() > kMaxShortcutLine) return 0;
    vexa_list_t& list = scpi_list(ctx);

    const bool loopRequest =
        !line.empty() && (line[0] == 'l' || line[0] == 'L') && !termLoop.running.load();
    std::string_view text = line;
    if (loopRequest) {
        join_finished_loop();
        if (line.size() >= 3 && is_digit(line[1]))
            termLoop.interval = leading_number(line.substr(1));
        pprintf("Starting query loop, press ENTER to quit.\n");
        const size_t blank = line.find(' ');
        text = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    }
    const std::string command(text.substr(0, text.find_first_of("\r\n;")));

    scpi::ParseResult result = scpi::ParseResult::NoCommand;
    std::string expanded;
    if (is_help(command)) {
        static const std::string help = help_text();
        pprintf("%s", help.c_str());
    } else if (!(loopRequest && command.empty())) {
        expanded = expand_shortcut(command);
        result = scpi::Parse(ctx, expanded);
        print_dump(list);
    }
    if (!loopRequest) return 1;

    if (result == scpi::ParseResult::NoCommand) {
        pprintf("Invalid query, leaving query loop.\n");
        return 1;
    }
    termLoop.command = expanded;
    termLoop.running = true;
    termLoop.thread = std::thread(loopThread, &list);
    return 1;
}

void loopThread(vexa_list_t* listPtr) {
    vexa_list_t& list = *listPtr;
    bool invalid = false;
    while (!termLoop.stop.load()) {
        for (int left = termLoop.interval; left > 0 && !termLoop.stop.load();
             left -= kLoopSliceMs) {
            os::sleep_ms(std::min(left, kLoopSliceMs));
        }
        if (termLoop.stop.load()) break;
        std::lock_guard lock(list.listLock);
        currentHandle = kConsoleHandle;
        select_console_unit(list);
        lastCommand = termLoop.command;
        const scpi::ParseResult result = scpi::Parse(scpi_context_loop, termLoop.command);
        fflush(stdout);
        if (result != scpi::ParseResult::Ok) {
            invalid = true;
            termLoop.stop = true;
        }
    }
    if (invalid) pprintf("Invalid query, leaving query loop.\n");
    resetTermLoop();
}

void consoleThread(vexa_list_t* listPtr) {
    vexa_list_t& list = *listPtr;
    resetTermLoop();
    term::open_keyboard(STDIN_FILENO);
    bufRaw.clear();
    empty_line();
    terminal.console_prompt_running = 1;
    redraw();
    {
        std::lock_guard lock(list.listLock);
        setPromptString(list.dev.empty() ? 0 : list.dev.front()->ciSerial, 0, 2);
    }

    // At the end of the input no key will come, but the server and a query loop that
    // the input started go on until the program ends.
    bool keyboard = true;
    while (list.exitRequest.load() != 1 && terminal.console_prompt_running.load() != 0xFF) {
        if (!keyboard) {
            os::sleep_ms(100);
            continue;
        }
        switch (term::key_waiting()) {
            case term::KeyState::End:
                keyboard = false;
                break;
            case term::KeyState::None:
                os::sleep_ms(100);
                break;
            case term::KeyState::Ready:
                handle_key(list, term::read_key());
                break;
        }
    }

    term::restore_terminal();
    stopTermLoop();
    resetTermLoop();
    {
        std::lock_guard lock(terminal.terminalMutex);
        if (!terminal.PRINTF_OUTPUT_DISABLED) {
            clear_prompt_line();
            fputc('\n', stderr);
        }
        terminal.console_prompt_running = 0;
    }
    terminal.terminal_act_serno = 0;
}
