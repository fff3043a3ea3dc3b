// A simulated JTAG target behind an svf::Host, for the player's tests and fuzz target.
// It follows TMS through the TAP graph, loads a capture value into the instruction or
// data register on CAPTURE and shifts it out LSB first, and records what the player did:
// every TMS level, every scan's TDI and expected TDO, the sync points and the delays.
// Like a queueing host it reports failed TDO checks only when asked to synchronise.
// Recording is bounded; `overflowed` tells a test that a play went past the bound.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ftdi/sim/fpga.h"
#include "svf/svf.h"

namespace svf::test {

class SimTap {
  public:
    struct Scan {
        bool ir = false;
        std::string tdi;            // per bit: '0', '1' or 'x' (not driven)
        std::string tdo;            // per bit: expected '0' or '1', or 'x' (not checked)
        std::vector<size_t> syncs;  // bits that asked for synchronisation
    };
    struct Delay {
        int64_t usecs;
        int tms;
        int64_t tck;
        TapState state;
    };
    struct Error {
        std::string file;
        int line;
        std::string message;
    };

    static constexpr size_t kMaxRecorded = size_t{1} << 22;

    explicit SimTap(std::string_view svf) : input_(svf) {}

    // Target model: the values loaded on CAPTURE-IR and CAPTURE-DR, bit 0 first.
    std::vector<uint8_t> ir_capture{1, 0, 0, 0, 0, 0};
    std::vector<uint8_t> dr_capture;

    // Fault injection: results of set-up, shut-down, set-frequency and sync, and the
    // pulse (counted from 0) that fails as a transfer error. After `pulse_budget`
    // clocks every pulse fails, which bounds plays of arbitrary input.
    int setup_result = 0;
    int shutdown_result = 0;
    int frequency_result = 0;
    int sync_result = 0;
    int64_t failing_pulse = -1;
    int64_t pulse_budget = int64_t{1} << 24;

    // What the player did.
    TapState state = TapState::DrPause;  // anything but RESET: the player must not assume it
    std::string tms;
    std::vector<Scan> scans;
    std::vector<Delay> delays;
    std::vector<double> frequencies;
    std::vector<Error> errors;
    std::vector<std::string> statuses;
    int setups = 0;
    int shutdowns = 0;
    int mismatches = 0;
    // Pulses asking for synchronisation outside a scan.
    int stray_syncs = 0;
    // Reports of a TAP state other than the simulated one.
    int wrong_reports = 0;
    bool overflowed = false;

    Host host() {
        Host h;
        h.user = this;
        h.setup = [](void* u) { return self(u).setup(); };
        h.shutdown = [](void* u) { return self(u).shutdown(); };
        h.getbyte = [](void* u) { return self(u).getbyte(); };
        h.pulse_tck = [](void* u, int tms, int tdi, int tdo, bool sync) {
            return self(u).pulse(tms, tdi, tdo, sync);
        };
        h.sync = [](void* u) { return self(u).synchronise(); };
        h.udelay = [](void* u, int64_t usecs, int tms, int64_t tck) {
            return self(u).udelay(usecs, tms, tck);
        };
        h.set_frequency = [](void* u, double hz) {
            self(u).frequencies.push_back(hz);
            return self(u).frequency_result;
        };
        h.report_tapstate = [](void* u, TapState s) {
            if (s != self(u).state) ++self(u).wrong_reports;
        };
        h.report_status = [](void* u, std::string_view message) {
            self(u).statuses.emplace_back(message);
        };
        h.report_error = [](void* u, std::string_view file, int line, std::string_view message) {
            self(u).errors.push_back({std::string(file), line, std::string(message)});
        };
        return h;
    }

    // The recorded scans as "I:bits" / "D:bits" words of TDI, first shifted bit first.
    std::string scan_text() const {
        std::string text;
        for (const Scan& s : scans) {
            if (!text.empty()) text += ' ';
            text += (s.ir ? "I:" : "D:") + s.tdi;
        }
        return text;
    }

  private:
    static SimTap& self(void* user) { return *static_cast<SimTap*>(user); }

    int setup() {
        ++setups;
        return setup_result;
    }
    int shutdown() {
        ++shutdowns;
        return shutdown_result;
    }
    int getbyte() {
        return position_ < input_.size() ? static_cast<unsigned char>(input_[position_++]) : -1;
    }

    static bool is_shift(TapState s) { return s == TapState::DrShift || s == TapState::IrShift; }

    int pulse(int tms_level, int tdi, int tdo, bool sync) {
        if (pulses_ == failing_pulse || pulses_ >= pulse_budget) return -1;
        ++pulses_;
        record(tms, tms_level ? '1' : '0');
        bool shifting = is_shift(state);
        int out = clock(tms_level, tdi, tdo);
        if (sync) {
            if (shifting) {
                record(scans.back().syncs, scans.back().tdi.size() - 1);
            } else {
                ++stray_syncs;
            }
            int rc = synchronise();
            return rc < 0 ? rc : out;
        }
        return 1;
    }

    int synchronise() {
        if (sync_result < 0) return sync_result;
        int rc = pending_;
        pending_ = 0;
        return rc;
    }

    int udelay(int64_t usecs, int tms_level, int64_t tck) {
        delays.push_back({usecs, tms_level, tck, state});
        for (int64_t i = 0; i < tck; ++i) {
            if (pulses_ >= pulse_budget) return -1;
            ++pulses_;
            record(tms, tms_level ? '1' : '0');
            clock(tms_level, -1, -1);
        }
        return synchronise();
    }

    // One rising TCK edge: capture or shift in the current state, then follow TMS.
    int clock(int tms_level, int tdi, int tdo) {
        int out = 0;
        if (state == TapState::IrCapture || state == TapState::DrCapture) {
            const auto& capture = state == TapState::IrCapture ? ir_capture : dr_capture;
            shift_register_.assign(capture.begin(), capture.end());
        }
        if (is_shift(state)) {
            uint8_t in = tdi > 0 ? 1 : 0;
            if (shift_register_.empty()) {
                out = in;
            } else {
                out = shift_register_.front();
                shift_register_.pop_front();
                shift_register_.push_back(in);
            }
            if (tdo >= 0 && tdo != out) {
                ++mismatches;
                pending_ = -1;
            }
            Scan& scan = scans.back();
            record(scan.tdi, tdi < 0 ? 'x' : static_cast<char>('0' + tdi));
            record(scan.tdo, tdo < 0 ? 'x' : static_cast<char>('0' + tdo));
        }
        TapState next = tap_step(state, tms_level);
        if (is_shift(next) && !is_shift(state)) {
            if (scans.size() < kMaxRecorded) {
                scans.push_back({next == TapState::IrShift, {}, {}, {}});
            } else {
                overflowed = true;
            }
        }
        state = next;
        return out;
    }

    template <typename Container, typename Value>
    void record(Container& c, Value v) {
        if (c.size() < kMaxRecorded) {
            c.push_back(v);
        } else {
            overflowed = true;
        }
    }

    // The IEEE 1149.1 graph of the simulated unit, apart from the player's own table.
    static TapState tap_step(TapState s, int tms) {
        return ferrant::platform::ftdi::sim::tap_next(s, tms != 0);
    }

    std::string input_;
    size_t position_ = 0;
    std::deque<uint8_t> shift_register_;
    int64_t pulses_ = 0;
    int pending_ = 0;
};

}  // namespace svf::test
