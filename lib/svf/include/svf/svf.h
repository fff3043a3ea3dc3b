// SVF (Serial Vector Format) player. It reads SVF text byte by byte from a host, tracks
// the JTAG TAP state machine and turns every statement into single TCK pulses and delays
// that the host carries out (for instance by queueing MPSSE commands). The player keeps
// all its state in the call; the host's state travels in the `user` pointer.
#pragma once

#include <cstdint>
#include <string_view>

namespace svf {

// The sixteen states of the JTAG TAP controller.
enum class TapState : uint8_t {
    Reset,
    Idle,
    DrSelect,
    DrCapture,
    DrShift,
    DrExit1,
    DrPause,
    DrExit2,
    DrUpdate,
    IrSelect,
    IrCapture,
    IrShift,
    IrExit1,
    IrPause,
    IrExit2,
    IrUpdate,
};

// The state's SVF name ("RESET", "IDLE", "DRPAUSE", ...).
std::string_view tap_state_name(TapState state);

// What the host does for the player. Every member must be set. Callbacks returning int
// report failure with a negative value; the player then stops and fails the play.
//
// The host may queue pulses and carry them out later. It checks the expected TDO bits
// itself while it carries them out and keeps a failed check (or a transfer fault) as a
// pending error, which it returns from the next pulse_tck, sync or udelay. The player
// asks for synchronisation only on the last bit of a scan that has TDO to check.
struct Host {
    void* user = nullptr;

    // Before the first and after the last JTAG action of a play. shutdown is called
    // whenever setup succeeded.
    int (*setup)(void* user) = nullptr;
    int (*shutdown)(void* user) = nullptr;

    // The next byte of the SVF text (0 to 255), or -1 at the end (not asked again).
    int (*getbyte)(void* user) = nullptr;

    // One TCK clock. tms is 0 or 1; tdi is 0, 1 or -1 for "not driven"; tdo is the
    // expected level, or -1 for "don't check". With sync set, the host carries out
    // everything queued and returns the TDO level read on this clock (0 or 1), or the
    // pending error. Without sync it returns the pending error or any value >= 0.
    int (*pulse_tck)(void* user, int tms, int tdi, int tdo, bool sync) = nullptr;

    // Carries out everything queued; returns the pending error or a value >= 0.
    int (*sync)(void* user) = nullptr;

    // num_tck clocks with TMS held at tms (TDI not driven, TDO not checked), and a wait
    // so that at least usecs microseconds pass in all.
    int (*udelay)(void* user, int64_t usecs, int tms, int64_t num_tck) = nullptr;

    // TCK frequency limit in Hz; 0 means "no limit" (FREQUENCY without a value). A
    // positive result means the host keeps its clock, which is not a failure.
    int (*set_frequency)(void* user, double hz) = nullptr;

    // Every TAP state change the player makes.
    void (*report_tapstate)(void* user, TapState state) = nullptr;
    // A short line per statement ("line 12: SDR").
    void (*report_status)(void* user, std::string_view message) = nullptr;
    // Why the play failed. file (a name without folder) and line locate the check in
    // the player; the message
    // names the SVF line ("line 812: SDR: TDO mismatch ...").
    void (*report_error)(void* user, std::string_view file, int line,
                         std::string_view message) = nullptr;
};

// Plays the SVF text the host delivers: setup, every statement in order, a final sync,
// shutdown. Returns 0 on success, negative on failure (reported through report_error).
// The first TAP move starts with five TMS-high clocks, as the TAP state is unknown.
// There is no TRST line or SCK clock: TRST ON is done as that TMS reset, RUNTEST's SCK
// counts only wait their min_time, and MAXIMUM times are not enforced.
int play(const Host& host);

}  // namespace svf
