// The driver's application object and its exports. One object lives while the library is
// loaded: it is built and started by the library's constructor and ended by its
// destructor. A start that fails (the language code is unknown) cannot make the load
// fail on Linux, so the box is shown and every export stays inert: 0, TERMINATE 1.
#include "drivers/talvor/talvor_probe.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "drivers/controls/window_classes.h"
#include "drivers/talvor/app_message_box.h"
#include "drivers/talvor/client_socket.h"
#include "drivers/talvor/constants.h"
#include "drivers/talvor/language.h"
#include "drivers/talvor/msg_exception.h"
#include "drivers/talvor/options.h"
#include "drivers/talvor/text_parser.h"
#include "platform/net/socket.h"
#include "platform/os/clock.h"
#include "platform/win/message_box.h"

namespace ferrant::talvor {
namespace {

namespace win = platform::win;

constexpr std::string_view kCaption = "TalvorProbe";
constexpr unsigned kSystemModal = 0x1000;
constexpr double kFailedValue = -1e10;
constexpr int64_t kPollPauseMs = 200;
constexpr int kReplyChars = 512;

struct Address {
    std::string host;
    uint16_t port = 0;
};

// "host:port" of a link; nothing when either part is missing or the port is outside
// 1..65535.
std::optional<Address> server_address(CComm& link) {
    CTextParser parser('\t');
    parser.SetText(link.GetAddress());
    Address address;
    // Read as 32 bits and checked before it is narrowed: 70000 cast straight to 16 bits would pass
    // as port 4464.
    int32_t port = 0;
    if (!parser.ReadToken(address.host, ':') || address.host.empty() ||
        !parser.ReadLong(port, 10) || port < 1 || port > 65535)
        return std::nullopt;
    address.port = uint16_t(port);
    return address;
}

// The integer a reply starts with (blanks skipped, optional sign).
std::optional<long> leading_integer(std::string_view text) {
    size_t i = text.find_first_not_of(' ');
    if (i == std::string_view::npos) return std::nullopt;
    // std::from_chars takes a minus but no plus, so a plus is stepped over by hand. The look at
    // the next character keeps "+-5" from being read as -5. Whatever follows the digits is
    // ignored: " 2,OK" gives 2.
    if (text[i] == '+' && i + 1 < text.size() && text[i + 1] != '-') ++i;
    long value = 0;
    auto [end, error] = std::from_chars(text.data() + i, text.data() + text.size(), value);
    if (error != std::errc()) return std::nullopt;
    return value;
}

// The integer that a text is, blanks around it allowed.
std::optional<long> whole_integer(std::string_view text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::nullopt;
    // A character other than a blank was found above, so the search from the end succeeds too. For
    // " 12 " first is 1 and the last is 2, which makes a length of 2.
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    size_t sign = text[0] == '+' ? 1 : 0;
    long value = 0;
    auto [end, error] = std::from_chars(text.data() + sign, text.data() + text.size(), value);
    // The conversion must use up the whole text: "2 3" gives nothing here, while leading_integer
    // would return 2.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A step answers pending, met or failed. poll_until adds unmet for a limit that ran out and never
// returns pending, so callers can tell a broken exchange from a device that is merely not there
// yet.
enum class Poll { pending, met, unmet, failed };

// Repeats `step` every 200 ms until it is no longer pending or `limit_ms` have passed;
// unmet only when the limit passed without the step being met.
Poll poll_until(int64_t limit_ms, const std::function<Poll()>& step) {
    const int64_t start = platform::os::now_ms();
    for (;;) {
        // The step runs before the clock is looked at, so it is tried at least once even with a
        // limit of 0. The limit is tested only after the pause, and a running step is not
        // interrupted, so the call can last longer than limit_ms.
        Poll result = step();
        if (result != Poll::pending) return result;
        platform::os::sleep_ms(kPollPauseMs);
        if (platform::os::now_ms() - start >= limit_ms) return Poll::unmet;
    }
}

void register_window_classes() {
    controls::RegisterGridClass();
    controls::RegisterColumnTreeClass();
}

bool g_testMode = false;

// Keeps the results and the driver's own connection from one export to the next. Read fills
// values_, which the host then fetches with GetNbValues and GetValue. The send, laser, mode and
// trigger commands set count_ to 0, so that older readings cannot be fetched after them. In test
// mode neither the link nor the socket is used.
class CTalvorProbeApp {
  public:
    bool InitInstance() {
        try {
            // Read once, at load; a changed registry entry has no effect on a library that is
            // already loaded.
            g_testMode = GetOptionRegInt(kSuiteName, "", "MODETEST", 0) != 0;
            // This is the only outcome that makes the start fail. The box uses literal texts
            // because the string table was not loaded, and has no owner because the host has not
            // set a window yet.
            if (LoadLanguageLibrary(register_window_classes) == 0) {
                win::message_box(0, "Echec du chargement du module linguistique !", "Erreur",
                                 win::MB_ICONERROR);
                return false;
            }
        } catch (const std::exception& e) {
            // An exception is shown, but the start still counts as done and the exports stay
            // active.
            ReportException(e);
        }
        return true;
    }

    void ExitInstance() { window_ = 0; }

    int DoMessageBox(std::string_view text, unsigned type) {
        unsigned buttons = type & 0xF;
        // The low four bits of the type choose the buttons, the next four the icon. The
        // exclamation mark is added only when the caller chose no icon and the buttons are OK,
        // OK/Cancel, Yes/No/Cancel or Yes/No. MB_OK (0) thus goes out as 0x1030, while a type with
        // an icon keeps it.
        if ((type & 0xF0) == 0 && (buttons == 0 || buttons == 1 || buttons == 3 || buttons == 4))
            type |= win::MB_ICONEXCLAMATION;
        return win::message_box(window_, text, kCaption, type | kSystemModal);
    }

    void SetMainWnd(void* window) { window_ = reinterpret_cast<std::uintptr_t>(window); }
    int GetNbValues() const { return count_; }
    void GetValue(const int* index, double* value) const {
        // With a null pointer or an index outside 0..count_ - 1, *value stays as the caller left
        // it.
        if (index && value && *index >= 0 && *index < count_) *value = values_[*index];
    }

    int Read(CComm* link) {
        if (!link) return 0;
        count_ = 4;
        if (g_testMode) {
            values_[0] = 50.0, values_[1] = 10.0, values_[2] = 20.0, values_[3] = 30.0;
            return 1;
        }
        auto address = server_address(*link);
        if (!address) return syntax_error();
        if (!connect(*address, nullptr)) return communication_failure(*link);
        static constexpr const char* kAxes[] = {":MEASure:Efield:X?", ":MEASure:Efield:Y?",
                                                ":MEASure:Efield:Z?"};
        for (int axis = 0; axis < 3; ++axis) {
            if (!query_socket(kAxes[axis])) return communication_failure(*link);
            // Slot 0 is kept for the magnitude, so axis 0 goes to slot 1. The copy must be made at
            // once, because the next query overwrites last_.
            values_[axis + 1] = last_;
        }
        // Needs all three axes, hence after the loop: X 1, Y 2 and Z 2 give 3.
        values_[0] =
            std::sqrt(values_[1] * values_[1] + values_[2] * values_[2] + values_[3] * values_[3]);
        return 1;
    }

    int ReadComponent(CComm* link, int axis) {
        // All three axes are measured even for one component. `axis` is the slot in values_, 1 to
        // 3, and its value replaces the magnitude in slot 0: after readings of 1, 2 and 2, READ_X
        // leaves 1, 1, 2, 2. A failed read leaves slot 0 alone.
        int result = Read(link);
        if (result == 1) values_[0] = values_[axis];
        return result;
    }

    int Send(CComm* link, const char* command) {
        if (!link) return 0;
        count_ = 0;
        if (g_testMode) return 1;
        auto address = server_address(*link);
        if (!address) return syntax_error();
        std::string error;
        if (!connect(*address, &error)) return send_failure(*link, error);
        // A null command goes out as an empty line. No reply is awaited, so success means only
        // that the line was sent.
        if (socket_.SendLine(command ? command : "")) return 1;
        win::message_box(0, platform::net::error_text(socket_.LastError()), "Warning", win::MB_OK);
        return send_failure(*link, error);
    }

    int LaserOn(CComm* link) {
        if (!link) return 0;
        count_ = 0;
        if (g_testMode) return 1;
        Send(link, ":SYSTem:LASer:ENable 1");
        auto address = server_address(*link);
        if (!address) return syntax_error();
        if (!connect(*address, nullptr)) return communication_failure(*link);
        // The phases are the same for both laser exports; the callback alone decides whether
        // queries go over the own socket or through the link. Either callback must leave the
        // number in last_, where laser_phases looks for it.
        return laser_phases(*link, [this](const char* query) { return query_socket(query); });
    }

    int LaserOnVisa(CComm* link) {
        if (!link) return 0;
        count_ = 0;
        if (g_testMode) return 1;
        link->Write(":SYSTem:LASer:ENable 1");
        return laser_phases(*link, [this, link](const char* query) {
            std::string reply;
            return query_link(*link, query, reply) && read_number(reply);
        });
    }

    int SetModeVisa(CComm* link, const char* mode) {
        if (!link) return 0;
        count_ = 0;
        if (g_testMode) return 1;
        const std::string text = mode ? mode : "";
        // The text is sent as given, but only a whole integer can be confirmed by a reply. A mode
        // of " 2 " is met by a reply such as "2,OK".
        const std::optional<long> wanted = whole_integer(text);
        link->Write((":SYST:MOD " + text).c_str());
        Poll result = poll_until(30000, [&] {
            std::string reply;
            if (!query_link(*link, ":MEAS:MOD?", reply)) return Poll::failed;
            // `wanted` is tested first because two empty optionals compare equal: without the
            // test, a mode that is no integer would be met by a reply that holds no integer.
            return wanted && leading_integer(reply) == wanted ? Poll::met : Poll::pending;
        });
        if (result == Poll::failed) return communication_failure(*link);
        if (result == Poll::unmet) {
            DoMessageBox("Cannot set mode", win::MB_OK);
            return 0;
        }
        return 1;
    }

    int CheckTriggerState(CComm* link, const char* wait_seconds) {
        if (!link) return 0;
        count_ = 0;
        if (g_testMode) return 1;
        std::string reply;
        // One query and no polling: the wait time is passed along in the query itself. The result
        // of query_link can be ignored, since an empty reply holds no "DONE" and ends in the same
        // box.
        query_link(*link, ":TRIG:STAT? " + std::string(wait_seconds ? wait_seconds : ""), reply);
        if (reply.find("DONE") != std::string::npos) return 1;
        DoMessageBox("No trigger data\nCheck trigger settings", win::MB_OK);
        return 0;
    }

    int Terminate() {
        if (!g_testMode) disconnect();
        return 1;
    }

    int TerminationVisa(CComm* link, const char* text) {
        // Copied before the link is closed, so the result does not depend on the caller's text
        // outliving that call. In test mode the result is 1 whatever the text says.
        const std::string copy = text ? text : "";
        if (g_testMode) return 1;
        disconnect();
        if (link) link->Close();
        return copy.find('1') != std::string::npos ? 0 : 1;
    }

  private:
    int syntax_error() {
        DoMessageBox("Syntax error\n SendToIP <IP>:<Port> <Command>", win::MB_OK);
        return 0;
    }

    // Returns 0 in every case, so that callers can return it directly. With `keep_value` the last
    // number survives: the send path has queried nothing that could replace it.
    int communication_failure(CComm& link, bool keep_value = false) {
        if (!keep_value) last_ = kFailedValue;
        DoMessageBox("Communication problem !!!\nIp: " + link.GetAddress(), win::MB_OK);
        return 0;
    }

    int send_failure(CComm& link, const std::string& error) {
        DoMessageBox(error, win::MB_OK);
        return communication_failure(link, true);
    }

    // The first export that needs the connection opens it; a failed attempt is not
    // repeated until the connection is ended by TERMINATE or TERMINATION_VISA.
    bool connect(const Address& address, std::string* error) {
        if (connected_) return true;
        connected_ = true;
        return socket_.Connect(address.host, address.port, error);
    }

    void disconnect() {
        // connected_ is also set after a failed attempt, so the socket is closed then too and the
        // next export may try again.
        if (!connected_) return;
        socket_.Close();
        connected_ = false;
    }

    bool read_number(const std::string& reply) {
        CTextParser parser('\t');
        parser.SetText(reply);
        double value = 0;
        // last_ changes only when a number was read; a reply without one leaves the earlier number
        // in place.
        if (!parser.ReadDouble(value)) return false;
        last_ = value;
        return true;
    }

    // A query over the own connection whose reply holds a number; the number in last_.
    // A reply that does not come in time has closed the connection, so the next export
    // opens a new one.
    bool query_socket(const char* query) {
        std::string reply;
        if (!socket_.SendLine(query)) return false;
        if (!socket_.ReadLine(reply, nullptr)) {
            connected_ = false;
            return false;
        }
        return !reply.empty() && read_number(reply);
    }

    // A query through the link; false when the reply is empty.
    static bool query_link(CComm& link, const std::string& query, std::string& reply) {
        // The reply is emptied first, so that text from an earlier query cannot pass for an answer
        // when the read brings nothing.
        reply.clear();
        link.Write(query.c_str());
        link.Read(reply, kReplyChars, false);
        return !reply.empty();
    }

    // The laser's enable phase (30 s) and ready phase (40 s); `ask` puts the number a
    // query is answered with in last_.
    int laser_phases(CComm& link, const std::function<bool(const char*)>& ask) {
        struct Phase {
            const char* query;
            int64_t limit_ms;
            const char* unmet;
        };
        static constexpr Phase kPhases[] = {
            {":SYSTem:LASer:ENable?", 30000, "Cannot enable laser"},
            {":SYSTem:LASer:RDY?", 40000, "Laser is not ready"},
        };
        // Readiness is asked for only once the enable is confirmed. Each phase has its own limit,
        // so the host can be held for 70 seconds or somewhat more.
        for (const Phase& phase : kPhases) {
            Poll result = poll_until(phase.limit_ms, [&] {
                if (!ask(phase.query)) return Poll::failed;
                // The fraction is cut off: 1.9 counts as met, 0.9 as pending.
                return std::trunc(last_) == 1.0 ? Poll::met : Poll::pending;
            });
            if (result == Poll::failed) return communication_failure(link);
            if (result == Poll::unmet) {
                DoMessageBox(phase.unmet, win::MB_OK);
                return 0;
            }
        }
        return 1;
    }

    CClientSocket socket_;
    double values_[4] = {};
    // The number of the latest reply that could be read, handed from read_number to Read and
    // laser_phases; kFailedValue after a communication failure.
    double last_ = 0;
    // 0 until the host calls SetMainWnd, and again after ExitInstance; boxes shown meanwhile have
    // no owner.
    std::uintptr_t window_ = 0;
    // How many entries of values_ may be fetched: 4 after a read, 0 after a command.
    int32_t count_ = 0;
    // Says that a connection was attempted since the last disconnect, not that the attempt
    // succeeded.
    bool connected_ = false;
};

// Starts out empty by constant initialisation, so load_library can fill it whatever the order of
// the other initialisers.
std::optional<CTalvorProbeApp> g_app;
bool g_started = false;

__attribute__((constructor)) void load_library() {
    g_app.emplace();
    // Every box of the library, the common code's too, ends in the application's hook.
    SetAppMessageBoxHook(
        [](std::string_view text, unsigned type) { return g_app->DoMessageBox(text, type); });
    // Comes last: the start can already show a box through the hook, and the hook dereferences
    // g_app.
    g_started = g_app->InitInstance();
}

__attribute__((destructor)) void unload_library() {
    if (g_app) g_app->ExitInstance();
    // The hook goes before the object, because its lambda would otherwise dereference an empty
    // g_app.
    SetAppMessageBoxHook(nullptr);
    g_app.reset();
}

// Null when the start failed and after the unload. Every export asks here first and gives its
// fixed result when there is no object.
CTalvorProbeApp* app() {
    return g_started && g_app ? &*g_app : nullptr;
}

}  // namespace
}  // namespace ferrant::talvor

using ferrant::talvor::app;

extern "C" {

int CHECK_TRIG_STAT_VISA(CComm* link, const char* wait_seconds) {
    return app() ? app()->CheckTriggerState(link, wait_seconds) : 0;
}
int GetNbValues() {
    return app() ? app()->GetNbValues() : 0;
}
void GetValue(int* index, double* value) {
    if (app()) app()->GetValue(index, value);
}
int LASER_ON(CComm* link, int) {
    return app() ? app()->LaserOn(link) : 0;
}
int LASER_ON_VISA(CComm* link, int) {
    return app() ? app()->LaserOnVisa(link) : 0;
}
int READ(CComm* link, const char*) {
    return app() ? app()->Read(link) : 0;
}
int READ_X(CComm* link, const char*) {
    return app() ? app()->ReadComponent(link, 1) : 0;
}
int READ_Y(CComm* link, const char*) {
    return app() ? app()->ReadComponent(link, 2) : 0;
}
int READ_Z(CComm* link, const char*) {
    return app() ? app()->ReadComponent(link, 3) : 0;
}
int SEND(CComm* link, const char* command) {
    return app() ? app()->Send(link, command) : 0;
}
int SET_MODE_VISA(CComm* link, const char* mode) {
    return app() ? app()->SetModeVisa(link, mode) : 0;
}
void SetMainWnd(void* window) {
    if (app()) app()->SetMainWnd(window);
}
int TERMINATE(int, int) {
    return app() ? app()->Terminate() : 1;
}
int TERMINATION_VISA(CComm* link, const char* text) {
    return app() ? app()->TerminationVisa(link, text) : 0;
}
}
