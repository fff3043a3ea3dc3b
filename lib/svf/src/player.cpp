// The SVF player: runs each statement against the host's callbacks, one TCK pulse per
// clock, keeping the TAP state, the end states and the scan registers with their
// persistent values in one Player object per play.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bits.h"
#include "statement.h"
#include "svf/svf.h"
#include "tap.h"
#include "text.h"

namespace svf {
namespace {

// Far above any device's scan chain; keeps a corrupt length from taking all memory.
constexpr uint64_t kMaxScanBits = uint64_t{1} << 28;
// TMS-high clocks that reach RESET from any state.
constexpr int kResetClocks = 5;
// Largest clock count or microsecond value handed to the host, inside int64_t.
constexpr double kMaxCount = 9.0e18;

// The first six are the scan registers, in the order header, body, trailer.
enum class Kind { Hir, Sir, Tir, Hdr, Sdr, Tdr, EndIr, EndDr, State, Runtest, Frequency, Trst };

constexpr std::array<std::pair<std::string_view, Kind>, 12> kKeywords{{
    {"HIR", Kind::Hir},
    {"SIR", Kind::Sir},
    {"TIR", Kind::Tir},
    {"HDR", Kind::Hdr},
    {"SDR", Kind::Sdr},
    {"TDR", Kind::Tdr},
    {"ENDIR", Kind::EndIr},
    {"ENDDR", Kind::EndDr},
    {"STATE", Kind::State},
    {"RUNTEST", Kind::Runtest},
    {"FREQUENCY", Kind::Frequency},
    {"TRST", Kind::Trst},
}};

// One scan register. TDI, MASK and SMASK persist while the length stays the same; TDO
// is that of the register's last statement (for SIR and SDR: the scan's own).
struct Register {
    uint64_t length = 0;
    bool has_tdi = false;
    bool has_tdo = false;
    Bits tdi, tdo, mask, smask;
};

struct Field {
    std::string_view name;
    Bits Register::*bits;
};

constexpr std::array<Field, 4> kFields{{
    {"TDI", &Register::tdi},
    {"TDO", &Register::tdo},
    {"MASK", &Register::mask},
    {"SMASK", &Register::smask},
}};

// The default arguments locate the caller; std::source_location is not available to
// every compiler the fuzz build uses. Only the file's own name is passed on: the folder
// it was built in is no business of a message.
void report_error(const Host& host, std::string_view message, const char* file = __builtin_FILE(),
                  int line = __builtin_LINE()) {
    std::string_view name(file);
    name.remove_prefix(std::min(name.size(), name.find_last_of('/') + 1));
    host.report_error(host.user, name, line, message);
}

class Player {
  public:
    explicit Player(const Host& host) : host_(host), reader_(host) {}
    // Plays every statement and the final sync.
    int run();

  private:
    int execute();
    int scan(Kind kind);
    int end_state(TapState& end);
    int state();
    int runtest();
    int frequency();
    int trst();

    int shift(bool ir);
    int move_to(TapState target);
    int reset_by_tms();
    int clock(int tms, int tdi, int tdo, bool sync);

    std::optional<TapState> state_token(size_t i) const;
    std::optional<double> number_with_unit(size_t i, std::string_view unit) const;
    bool word_is(size_t i, std::string_view word) const;

    int fail(std::string_view message, const char* file = __builtin_FILE(),
             int line = __builtin_LINE());
    int host_failure(int rc, const char* file = __builtin_FILE(), int line = __builtin_LINE());

    const Host& host_;
    StatementReader reader_;
    std::vector<Token> tokens_;
    long line_ = 0;
    std::string_view keyword_;

    TapState state_ = TapState::Reset;
    bool state_known_ = false;
    // Set while checked TDO bits were sent that no successful sync has confirmed.
    bool unconfirmed_checks_ = false;
    TapState end_ir_ = TapState::Idle;
    TapState end_dr_ = TapState::Idle;
    TapState run_state_ = TapState::Idle;
    TapState run_end_ = TapState::Idle;
    std::array<Register, 6> registers_;
};

int Player::fail(std::string_view message, const char* file, int line) {
    std::string text = "line " + std::to_string(line_) + ": ";
    if (!keyword_.empty()) text.append(keyword_).append(": ");
    text.append(message);
    report_error(host_, text, file, line);
    return -1;
}

int Player::host_failure(int rc, const char* file, int line) {
    std::string cause =
        unconfirmed_checks_ ? "TDO mismatch (or JTAG transfer failure)" : "JTAG transfer failure";
    return fail(cause + ", host result " + std::to_string(rc), file, line);
}

int Player::run() {
    for (;;) {
        StatementReader::Result read = reader_.next();
        line_ = reader_.line();
        keyword_ = {};
        if (read == StatementReader::Result::Unterminated) {
            return fail("statement not ended by ';' at the end of the input");
        }
        if (read == StatementReader::Result::End) break;
        if (int rc = execute(); rc < 0) return rc;
    }
    if (int rc = host_.sync(host_.user); rc < 0) {
        keyword_ = "after the last statement";
        return host_failure(rc);
    }
    return 0;
}

int Player::execute() {
    if (std::string_view error = tokenize(reader_.text(), tokens_); !error.empty()) {
        return fail(error);
    }
    if (tokens_.empty()) return fail("empty statement");
    if (tokens_[0].parenthesised) return fail("statement starts with a value");
    const Kind* kind = nullptr;
    for (const auto& [name, k] : kKeywords) {
        if (iequals(name, tokens_[0].text)) {
            kind = &k;
            break;
        }
    }
    if (!kind) return fail("unknown statement '" + std::string(tokens_[0].text) + "'");
    keyword_ = tokens_[0].text;

    char status[64];
    std::snprintf(status, sizeof status, "line %ld: %.*s", line_, static_cast<int>(keyword_.size()),
                  keyword_.data());
    host_.report_status(host_.user, status);

    switch (*kind) {
        case Kind::Hir:
        case Kind::Sir:
        case Kind::Tir:
        case Kind::Hdr:
        case Kind::Sdr:
        case Kind::Tdr:
            return scan(*kind);
        case Kind::EndIr:
            return end_state(end_ir_);
        case Kind::EndDr:
            return end_state(end_dr_);
        case Kind::State:
            return state();
        case Kind::Runtest:
            return runtest();
        case Kind::Frequency:
            return frequency();
        case Kind::Trst:
            break;
    }
    return trst();
}

std::optional<TapState> Player::state_token(size_t i) const {
    if (i >= tokens_.size() || tokens_[i].parenthesised) return std::nullopt;
    return tap_state_from_name(tokens_[i].text);
}

bool Player::word_is(size_t i, std::string_view word) const {
    return i < tokens_.size() && !tokens_[i].parenthesised && iequals(tokens_[i].text, word);
}

// A non-negative number at token i followed by the word `unit` at token i + 1.
std::optional<double> Player::number_with_unit(size_t i, std::string_view unit) const {
    if (i >= tokens_.size() || tokens_[i].parenthesised || !word_is(i + 1, unit)) {
        return std::nullopt;
    }
    std::optional<double> value = parse_real(tokens_[i].text);
    if (!value || *value < 0) return std::nullopt;
    return value;
}

int Player::scan(Kind kind) {
    Register& reg = registers_[static_cast<size_t>(kind)];
    if (tokens_.size() < 2 || tokens_[1].parenthesised) return fail("length missing");
    std::optional<uint64_t> length = parse_unsigned(tokens_[1].text);
    if (!length) return fail("bad length '" + std::string(tokens_[1].text) + "'");
    if (*length > kMaxScanBits) return fail("length above " + std::to_string(kMaxScanBits));
    if (*length != reg.length) {
        reg.length = *length;
        reg.has_tdi = false;
        set_ones(reg.mask, reg.length);
        set_ones(reg.smask, reg.length);
    }
    unsigned given = 0;
    for (size_t i = 2; i < tokens_.size(); i += 2) {
        const Token& name = tokens_[i];
        size_t f = 0;
        while (f < kFields.size() && (name.parenthesised || !iequals(kFields[f].name, name.text))) {
            ++f;
        }
        if (f == kFields.size()) return fail("unexpected '" + std::string(name.text) + "'");
        std::string field(kFields[f].name);
        if (given & 1u << f) return fail(field + " given twice");
        given |= 1u << f;
        if (i + 1 >= tokens_.size() || !tokens_[i + 1].parenthesised) {
            return fail(field + " needs a value in parentheses");
        }
        std::string_view error = parse_hex(tokens_[i + 1].text, reg.length, reg.*kFields[f].bits);
        if (!error.empty()) return fail(std::string(error) + " in " + field);
    }
    reg.has_tdi = reg.has_tdi || (given & 1u) != 0;
    reg.has_tdo = (given & 2u) != 0;
    if (reg.length > 0 && !reg.has_tdi) return fail("TDI missing for a new length");
    if (kind == Kind::Sir) return shift(true);
    if (kind == Kind::Sdr) return shift(false);
    return 0;
}

// Shifts header, body and trailer through IRSHIFT or DRSHIFT, bit 0 of each first, and
// leaves the shift state with TMS high on the last bit.
int Player::shift(bool ir) {
    size_t first = static_cast<size_t>(ir ? Kind::Hir : Kind::Hdr);
    const std::array<const Register*, 3> parts{&registers_[first], &registers_[first + 1],
                                               &registers_[first + 2]};
    uint64_t left = 0;
    bool checked = false;
    for (const Register* part : parts) {
        left += part->length;
        checked = checked || (part->has_tdo && part->length > 0);
    }
    TapState end = ir ? end_ir_ : end_dr_;
    if (left == 0) return move_to(end);
    // Through CAPTURE even from a pause state: each scan captures afresh, and the
    // previous scan's data is updated on the way.
    if (int rc = move_to(ir ? TapState::IrCapture : TapState::DrCapture); rc < 0) return rc;
    if (int rc = clock(0, -1, -1, false); rc < 0) return rc;
    for (const Register* part : parts) {
        for (uint64_t i = 0; i < part->length; ++i) {
            bool last = --left == 0;
            int tdi = bit_at(part->smask, i) ? bit_at(part->tdi, i) : -1;
            int tdo = part->has_tdo && bit_at(part->mask, i) ? bit_at(part->tdo, i) : -1;
            if (int rc = clock(last ? 1 : 0, tdi, tdo, last && checked); rc < 0) return rc;
        }
    }
    return move_to(end);
}

int Player::end_state(TapState& end) {
    std::optional<TapState> s = state_token(1);
    if (!s || tokens_.size() != 2) return fail("expected one state name");
    if (!tap_is_stable(*s)) return fail(std::string(tap_state_name(*s)) + " is not a stable state");
    end = *s;
    return 0;
}

// STATE with one state takes the shortest path; with a list every state must follow
// the one before it in a single clock.
int Player::state() {
    size_t n = tokens_.size();
    if (n < 2) return fail("no state given");
    for (size_t i = 1; i < n; ++i) {
        std::optional<TapState> s = state_token(i);
        if (!s) return fail("unknown state '" + std::string(tokens_[i].text) + "'");
        std::string name(tap_state_name(*s));
        if (i == n - 1 && !tap_is_stable(*s)) return fail(name + " is not a stable state");
        if (n == 2) return move_to(*s);
        if (!state_known_) {
            if (int rc = reset_by_tms(); rc < 0) return rc;
        }
        int tms = tap_next(state_, 0) == *s ? 0 : tap_next(state_, 1) == *s ? 1 : -1;
        if (tms < 0) {
            return fail(name + " does not follow " + std::string(tap_state_name(state_)));
        }
        if (int rc = clock(tms, -1, -1, false); rc < 0) return rc;
    }
    return 0;
}

// RUNTEST [run_state] count TCK|SCK [min_time SEC] [MAXIMUM max_time SEC] [ENDSTATE s]
// RUNTEST [run_state] min_time SEC [MAXIMUM max_time SEC] [ENDSTATE s]
// The run and end states persist; a run state given alone is also the new end state.
// SCK clocks are not available on this cable, so an SCK count only keeps the state.
int Player::runtest() {
    size_t i = 1;
    if (std::optional<TapState> s = state_token(i)) {
        if (!tap_is_stable(*s)) {
            return fail(std::string(tap_state_name(*s)) + " is not a stable state");
        }
        run_state_ = run_end_ = *s;
        ++i;
    }
    size_t timing = i;
    double tck = 0;
    double seconds = 0;
    if (std::optional<double> count = number_with_unit(i, "TCK")) {
        tck = *count;
        i += 2;
    } else if (number_with_unit(i, "SCK")) {
        i += 2;
    }
    if (std::optional<double> time = number_with_unit(i, "SEC")) {
        seconds = *time;
        i += 2;
    }
    if (i == timing) return fail("expected a clock count or a time");
    if (word_is(i, "MAXIMUM")) {
        // A longest time cannot be kept by a queueing host; it is checked and ignored.
        if (!number_with_unit(i + 1, "SEC")) return fail("MAXIMUM needs a time in SEC");
        i += 3;
    }
    if (word_is(i, "ENDSTATE")) {
        std::optional<TapState> s = state_token(i + 1);
        if (!s || !tap_is_stable(*s)) return fail("ENDSTATE needs a stable state");
        run_end_ = *s;
        i += 2;
    }
    if (i != tokens_.size()) return fail("unexpected '" + std::string(tokens_[i].text) + "'");
    // At least the time asked for, without the rounding error of the decimal text.
    double usecs = std::ceil(seconds * 1e6 - 1e-6);
    if (tck != std::floor(tck) || tck > kMaxCount || usecs > kMaxCount) {
        return fail("clock count or time out of range");
    }
    if (int rc = move_to(run_state_); rc < 0) return rc;
    int rc = host_.udelay(host_.user, static_cast<int64_t>(usecs), tap_hold_tms(run_state_),
                          static_cast<int64_t>(tck));
    if (rc < 0) return host_failure(rc);
    return move_to(run_end_);
}

int Player::frequency() {
    double hz = 0;
    if (tokens_.size() == 3) {
        std::optional<double> value = number_with_unit(1, "HZ");
        if (!value || *value <= 0) return fail("bad frequency");
        hz = *value;
    } else if (tokens_.size() != 1) {
        return fail("expected a frequency in HZ or nothing");
    }
    if (int rc = host_.set_frequency(host_.user, hz); rc < 0) {
        return fail("the host failed to set the frequency, result " + std::to_string(rc));
    }
    return 0;
}

// The cable has no TRST line: asserting it is done as a TMS reset, which leaves the
// TAP in RESET just the same; the other modes need nothing.
int Player::trst() {
    if (tokens_.size() == 2 && word_is(1, "ON")) return reset_by_tms();
    if (tokens_.size() == 2 && (word_is(1, "OFF") || word_is(1, "Z") || word_is(1, "ABSENT"))) {
        return 0;
    }
    return fail("expected ON, OFF, Z or ABSENT");
}

int Player::move_to(TapState target) {
    if (!state_known_) {
        if (int rc = reset_by_tms(); rc < 0) return rc;
    }
    TmsPath path = tap_path(state_, target);
    for (int i = 0; i < path.length; ++i) {
        if (int rc = clock(path.tms >> i & 1, -1, -1, false); rc < 0) return rc;
    }
    return 0;
}

int Player::reset_by_tms() {
    state_ = TapState::Reset;
    for (int i = 0; i < kResetClocks; ++i) {
        if (int rc = clock(1, -1, -1, false); rc < 0) return rc;
    }
    state_known_ = true;
    host_.report_tapstate(host_.user, TapState::Reset);
    return 0;
}

int Player::clock(int tms, int tdi, int tdo, bool sync) {
    if (tdo >= 0) unconfirmed_checks_ = true;
    int rc = host_.pulse_tck(host_.user, tms, tdi, tdo, sync);
    if (rc < 0) return host_failure(rc);
    if (sync) unconfirmed_checks_ = false;
    TapState next = tap_next(state_, tms);
    if (next != state_) {
        state_ = next;
        host_.report_tapstate(host_.user, next);
    }
    return 0;
}

}  // namespace

int play(const Host& host) {
    if (int rc = host.setup(host.user); rc < 0) {
        report_error(host, "JTAG set-up failed");
        return rc;
    }
    int rc = Player(host).run();
    if (int down = host.shutdown(host.user); down < 0 && rc >= 0) {
        report_error(host, "JTAG shut-down failed");
        rc = down;
    }
    return rc < 0 ? rc : 0;
}

}  // namespace svf
