// SCPI-99 command parser: header matching against an application's command table,
// parameter and result functions, the error queue and the IEEE 488.2 status registers.
// The library knows nothing of the application: the table, the I/O callbacks and an
// opaque user pointer are handed to it in a Context.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scpi {

struct Context;
// The command table compiled for matching (library internal, built by Init).
struct CommandIndex;

// Handlers return 1 when done; any other value (the application uses -5 for "out of
// memory") makes the parser queue -200 "Execution error". A handler that throws
// std::bad_alloc or std::length_error fails the same way, after the interface's
// outOfMemory callback; the parse goes on with the next command.
using Handler = int (*)(Context&);
// The status of a handler that ran out of memory.
constexpr int kOutOfMemory = -5;

// One command-table row. The pattern uses the SCPI short/long notation: upper-case part
// obligatory, lower-case part optional, "[...]" optional nodes (leading ones included),
// "#" a numeric suffix, trailing "?" a query, "*" common commands. First match wins.
// A pattern has at most 16 nodes; rows with a null pattern or handler never match.
struct CommandRow {
    const char* pattern;
    Handler handler;
    int32_t tag;
};

struct Interface {
    // Writes reply bytes; returns the count written.
    size_t (*write)(Context&, std::string_view data);
    // Told of every error pushed with notify set; runs under the error-queue lock.
    int (*error)(Context&, int16_t code);
    // Told that the running handler ran out of memory (it threw std::bad_alloc or
    // std::length_error), before -200 is queued; optional. The command's row and output
    // state are still those of the handler.
    void (*outOfMemory)(Context&) = nullptr;
};

constexpr size_t kErrorQueueSize = 17;
constexpr size_t kErrorInfoMax = 255;

struct ErrorEntry {
    int16_t code = 0;
    std::string info;  // at most kErrorInfoMax characters
};

// A mnemonic of a choice parameter ("ABSolute" style pattern) and its value.
struct Choice {
    const char* name;
    int32_t value;
};

// Unit of a numeric parameter's suffix, after the multiplier was applied.
enum class Unit : uint8_t {
    None,
    Volt,
    Ampere,
    Ohm,
    Hertz,
    Celsius,
    Second,
    Meter,
    Gray,
    Becquerel,
    Mole,
    Degree,
    Radian,
    Kelvin,
    Joule,
    Watt,
    Decibel,
    DecibelMilliwatt,
    VoltPerMeter,
};

// Special values a numeric parameter may take instead of a number.
enum class Special : uint8_t { None, Minimum, Maximum, Default, Up, Down, Nan, Inf, NegInf };

struct Number {
    double value = 0;  // multiplier already applied ("1 GHZ" gives 1e9, Unit::Hertz)
    Unit unit = Unit::None;
    Special special = Special::None;
};

// Outcome of parsing one program message.
enum class ParseResult : uint8_t {
    Ok,         // every command matched a row and its handler returned 1
    Failed,     // a command matched but its handler failed or a parameter error was queued
    NoCommand,  // a command matched no row (-113 queued)
};

struct Context {
    std::span<const CommandRow> commands;
    const Interface* iface = nullptr;
    std::array<const char*, 5> idn{};  // *IDN? fields; a null one answers "0"
    void* user = nullptr;              // application data, never touched by the library

    // Parser state of the command being executed (library internal).
    std::shared_ptr<const CommandIndex> index;
    std::string_view params;  // unread parameter text of the current command
    const CommandRow* row = nullptr;
    std::vector<int32_t> suffixes;  // numeric suffixes of the matched header, in order; -1 left out
    size_t results = 0;             // results written by the current command (separator)
    bool wroteOutput = false;       // the current command wrote something: "\r\n" follows
    bool paramError = false;        // a parameter function queued an error

    // Error queue and IEEE 488.2 registers, all guarded by queueLock.
    mutable std::mutex queueLock;
    std::array<ErrorEntry, kErrorQueueSize> queue{};
    size_t queueHead = 0;
    size_t queueCount = 0;
    uint8_t ese = 0;  // standard event status enable
    uint8_t esr = 0;  // standard event status register
    uint8_t sre = 0;  // service request enable
};

// Binds a context to its table, interface, identification texts and user pointer and
// clears its queue and registers.
void Init(Context& ctx, std::span<const CommandRow> commands, const Interface& iface,
          const std::array<const char*, 5>& idn, void* user);

// Parses and executes one program message: commands separated by ';', ended by the end
// of the text or by line ends and surrounding white space. Each command that wrote
// output is followed by "\r\n" through the write callback. A command with an empty
// parameter (",5", "1,,2" or "5,") queues -109 and its handler is not called.
ParseResult Parse(Context& ctx, std::string_view text);

// --- Inside a handler ------------------------------------------------------------

int32_t CommandTag(const Context& ctx);  // 0 outside a handler
// The numeric suffixes of the matched header ("#" in the pattern) in order; a suffix
// left out in the command gives `fallback`. False when the pattern has fewer "#" than
// `out` holds (the rest get `fallback` too).
bool CommandNumbers(Context& ctx, std::span<int32_t> out, int32_t fallback);

// Parameter functions read the next parameter in order. A missing mandatory parameter
// queues -109; a parameter of the wrong type queues -104 (or the more specific code of
// the type); both return false and mark the command failed. A missing optional
// parameter returns false and queues nothing.
bool ParamNumber(Context& ctx, Number& out, bool mandatory);
bool ParamDouble(Context& ctx, double& out, bool mandatory);  // units applied, no specials
bool ParamFloat(Context& ctx, float& out, bool mandatory);
bool ParamInt32(Context& ctx, int32_t& out, bool mandatory);  // integers, #H/#Q/#B forms
bool ParamInt64(Context& ctx, int64_t& out, bool mandatory);
bool ParamBool(Context& ctx, bool& out, bool mandatory);  // ON, OFF or a number (not 0)
bool ParamChoice(Context& ctx, std::span<const Choice> choices, int32_t& out, bool mandatory);
// A quoted string ('...' or "..."), quotes removed and doubled quotes undone.
bool ParamString(Context& ctx, std::string& out, bool mandatory);
// The parameter's text as received, of any type, without surrounding white space.
bool ParamCharacters(Context& ctx, std::string_view& out, bool mandatory);
// True while unread parameters remain.
bool HasParameter(const Context& ctx);

// Result functions append one result; all but ResultRaw write "," before every result
// after the first of the command. They return the bytes written.
size_t ResultText(Context& ctx, std::string_view text);    // as it stands
size_t ResultString(Context& ctx, std::string_view text);  // in double quotes, quotes doubled
size_t ResultInt32(Context& ctx, int32_t value);
size_t ResultInt64(Context& ctx, int64_t value);
size_t ResultUInt32(Context& ctx, uint32_t value);
size_t ResultBool(Context& ctx, bool value);      // "1" or "0"
size_t ResultDouble(Context& ctx, double value);  // "%.9lg"; not finite: "NAN"
size_t ResultFloat(Context& ctx, float value);    // "%g"; not finite: "NAN"
// Raw bytes without separator; the next result of the command starts without one too.
size_t ResultRaw(Context& ctx, std::span<const uint8_t> bytes);
// Makes the next result of the command start without a separator.
void ResetResultCount(Context& ctx);

// --- Error queue (each call takes the queue lock) ----------------------------------

// Queues `code` with an optional info text (cut to kErrorInfoMax). A full queue
// replaces its newest entry by -350 "Queue overflow". Sets the ESR bit of the code's
// class. With notify, calls the interface's error callback under the lock.
void ErrorPush(Context& ctx, int16_t code, std::string_view info = {}, bool notify = true);
// Takes the oldest entry; an empty queue gives {0, ""}.
ErrorEntry ErrorPop(Context& ctx);
size_t ErrorCount(const Context& ctx);
void ErrorClear(Context& ctx);
// The SCPI-99 text of a code from -800 to 0, "Unknown error" otherwise.
std::string_view ErrorText(int16_t code);

// --- IEEE 488.2 common command handlers (for the application's table) --------------

int CoreCls(Context&);   // *CLS
int CoreEse(Context&);   // *ESE
int CoreEseQ(Context&);  // *ESE?
int CoreEsrQ(Context&);  // *ESR?
int CoreIdnQ(Context&);  // *IDN?
int CoreOpc(Context&);   // *OPC
int CoreOpcQ(Context&);  // *OPC?
int CoreRst(Context&);   // *RST (does nothing; applications supply their own)
int CoreSre(Context&);   // *SRE
int CoreSreQ(Context&);  // *SRE?
int CoreStbQ(Context&);  // *STB?
int CoreTstQ(Context&);  // *TST? answers 0
int CoreWai(Context&);   // *WAI

// The error queue queries for the application's table.
int SystemErrorNextQ(Context&);   // code,"text[;info]"
int SystemErrorCountQ(Context&);  // number of entries

}  // namespace scpi
