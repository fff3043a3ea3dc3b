// The error queue of a context, the SCPI-99 error texts and the error-queue queries.
// Every access to the queue and to the status registers it feeds holds queueLock.
#include <algorithm>
#include <string>

#include "internal.h"

namespace scpi {
namespace {

// Errors enter a ring buffer in the context through ErrorPush, which also sets the error's class
// bit in esr, and leave oldest first through ErrorPop. queueHead is the slot of the oldest entry
// and queueCount the number in use, so the next free slot is their sum modulo kErrorQueueSize. An
// entry holds just a code and optional info; SystemErrorNextQ looks up the standard text when the
// entry is read out. ClearQueueLocked takes no lock itself, so callers that already hold queueLock
// can combine it with other changes.
struct ErrorName {
    int16_t code;
    std::string_view text;
};

// Every SCPI-99 code from -800 to 0 with its standard text.
constexpr ErrorName kErrorTexts[] = {
    {0, "No error"},
    {-100, "Command error"},
    {-101, "Invalid character"},
    {-102, "Syntax error"},
    {-103, "Invalid separator"},
    {-104, "Data type error"},
    {-105, "GET not allowed"},
    {-108, "Parameter not allowed"},
    {-109, "Missing parameter"},
    {-110, "Command header error"},
    {-111, "Header separator error"},
    {-112, "Program mnemonic too long"},
    {-113, "Undefined header"},
    {-114, "Header suffix out of range"},
    {-115, "Unexpected number of parameters"},
    {-120, "Numeric data error"},
    {-121, "Invalid character in number"},
    {-123, "Exponent too large"},
    {-124, "Too many digits"},
    {-128, "Numeric data not allowed"},
    {-130, "Suffix error"},
    {-131, "Invalid suffix"},
    {-134, "Suffix too long"},
    {-138, "Suffix not allowed"},
    {-140, "Character data error"},
    {-141, "Invalid character data"},
    {-144, "Character data too long"},
    {-148, "Character data not allowed"},
    {-150, "String data error"},
    {-151, "Invalid string data"},
    {-158, "String data not allowed"},
    {-160, "Block data error"},
    {-161, "Invalid block data"},
    {-168, "Block data not allowed"},
    {-170, "Expression error"},
    {-171, "Invalid expression"},
    {-178, "Expression data not allowed"},
    {-180, "Macro error"},
    {-181, "Invalid outside macro definition"},
    {-183, "Invalid inside macro definition"},
    {-184, "Macro parameter error"},
    {-200, "Execution error"},
    {-201, "Invalid while in local"},
    {-202, "Settings lost due to rtl"},
    {-203, "Command protected"},
    {-210, "Trigger error"},
    {-211, "Trigger ignored"},
    {-212, "Arm ignored"},
    {-213, "Init ignored"},
    {-214, "Trigger deadlock"},
    {-215, "Arm deadlock"},
    {-220, "Parameter error"},
    {-221, "Settings conflict"},
    {-222, "Data out of range"},
    {-223, "Too much data"},
    {-224, "Illegal parameter value"},
    {-225, "Out of memory"},
    {-226, "Lists not same length"},
    {-230, "Data corrupt or stale"},
    {-231, "Data questionable"},
    {-232, "Invalid format"},
    {-233, "Invalid version"},
    {-240, "Hardware error"},
    {-241, "Hardware missing"},
    {-250, "Mass storage error"},
    {-251, "Missing mass storage"},
    {-252, "Missing media"},
    {-253, "Corrupt media"},
    {-254, "Media full"},
    {-255, "Directory full"},
    {-256, "File name not found"},
    {-257, "File name error"},
    {-258, "Media protected"},
    {-260, "Expression error"},
    {-261, "Math error in expression"},
    {-270, "Macro error"},
    {-271, "Macro syntax error"},
    {-272, "Macro execution error"},
    {-273, "Illegal macro label"},
    {-274, "Macro parameter error"},
    {-275, "Macro definition too long"},
    {-276, "Macro recursion error"},
    {-277, "Macro redefinition not allowed"},
    {-278, "Macro header not found"},
    {-280, "Program error"},
    {-281, "Cannot create program"},
    {-282, "Illegal program name"},
    {-283, "Illegal variable name"},
    {-284, "Program currently running"},
    {-285, "Program syntax error"},
    {-286, "Program runtime error"},
    {-290, "Memory use error"},
    {-291, "Out of memory"},
    {-292, "Referenced name does not exist"},
    {-293, "Referenced name already exists"},
    {-294, "Incompatible type"},
    {-300, "Device-specific error"},
    {-310, "System error"},
    {-311, "Memory error"},
    {-312, "PUD memory lost"},
    {-313, "Calibration memory lost"},
    {-314, "Save/recall memory lost"},
    {-315, "Configuration memory lost"},
    {-320, "Storage fault"},
    {-321, "Out of memory"},
    {-330, "Self-test failed"},
    {-340, "Calibration failed"},
    {-350, "Queue overflow"},
    {-360, "Communication error"},
    {-361, "Parity error in program message"},
    {-362, "Framing error in program message"},
    {-363, "Input buffer overrun"},
    {-365, "Time out error"},
    {-400, "Query error"},
    {-410, "Query INTERRUPTED"},
    {-420, "Query UNTERMINATED"},
    {-430, "Query DEADLOCKED"},
    {-440, "Query UNTERMINATED after indefinite response"},
    {-500, "Power on"},
    {-600, "User request"},
    {-700, "Request control"},
    {-800, "Operation complete"},
};

// ErrorPush writes this code over the newest entry when an error arrives at a full queue.
constexpr int16_t kQueueOverflow = -350;

// Standard event status bit of an error's class.
uint8_t EventBit(int16_t code) {
    // The hundreds decide the class: -113 gives 0x20, -222 gives 0x10 and -350 gives 0x08. Codes
    // outside -100 to -499, such as 0, -500 or a positive code, set no bit.
    if (code <= -100 && code >= -199) return 0x20;  // command error
    if (code <= -200 && code >= -299) return 0x10;  // execution error
    if (code <= -300 && code >= -399) return 0x08;  // device-dependent error
    if (code <= -400 && code >= -499) return 0x04;  // query error
    return 0;
}

}  // namespace

// Scans the table linearly for an exact code. The returned view points at a string literal, so it
// stays valid after the call; a code without a row gets "Unknown error".
std::string_view ErrorText(int16_t code) {
    const auto* it = std::find_if(std::begin(kErrorTexts), std::end(kErrorTexts),
                                  [code](const ErrorName& e) { return e.code == code; });
    return it == std::end(kErrorTexts) ? "Unknown error" : it->text;
}

void ClearQueueLocked(Context& ctx) {
    // Walks only the used slots, wrapping at the end of the array: with the head on the last slot
    // and two entries, it resets the last slot and slot 0. Resetting the entries drops their old
    // info text.
    for (size_t i = 0; i < ctx.queueCount; ++i)
        ctx.queue[(ctx.queueHead + i) % kErrorQueueSize] = ErrorEntry{};
    ctx.queueHead = 0;
    ctx.queueCount = 0;
}

// Records the error in the queue and in esr under one lock, so a reader holding queueLock sees
// both or neither.
void ErrorPush(Context& ctx, int16_t code, std::string_view info, bool notify) {
    std::lock_guard lock(ctx.queueLock);
    if (ctx.queueCount < kErrorQueueSize) {
        ErrorEntry& entry = ctx.queue[(ctx.queueHead + ctx.queueCount) % kErrorQueueSize];
        entry.code = code;
        // Info longer than kErrorInfoMax characters is cut, which bounds an entry even when the
        // parser passes a whole command as info.
        entry.info.assign(info.substr(0, kErrorInfoMax));
        ++ctx.queueCount;
    } else {
        // A full queue keeps its older entries and its count. The newest entry turns into -350, so
        // both its former error and the incoming one are lost from the queue; further pushes
        // rewrite the same slot.
        ErrorEntry& newest = ctx.queue[(ctx.queueHead + ctx.queueCount - 1) % kErrorQueueSize];
        newest.code = kQueueOverflow;
        newest.info.clear();
        // The overflow counts as an error of its own class, next to the bit of the incoming error:
        // -113 on a full queue sets 0x08 and 0x20.
        ctx.esr |= EventBit(kQueueOverflow);
    }
    // Set for both branches, so the status register still shows the class of an error the queue
    // had no room for.
    ctx.esr |= EventBit(code);
    // A false notify suppresses just the callback, not the queue entry or the status bit. The
    // callback receives the incoming code, even when the queue stored -350 instead.
    if (notify && ctx.iface != nullptr && ctx.iface->error != nullptr) ctx.iface->error(ctx, code);
}

ErrorEntry ErrorPop(Context& ctx) {
    std::lock_guard lock(ctx.queueLock);
    // An empty queue is no failure: the caller gets a default-constructed entry.
    if (ctx.queueCount == 0) return {};
    ErrorEntry entry = std::move(ctx.queue[ctx.queueHead]);
    // A moved-from entry keeps its code and an unspecified text, so the slot is reset before it is
    // reused.
    ctx.queue[ctx.queueHead] = ErrorEntry{};
    ctx.queueHead = (ctx.queueHead + 1) % kErrorQueueSize;
    --ctx.queueCount;
    return entry;
}

// The lock is released on return, so another thread may change the count before the caller uses
// it.
size_t ErrorCount(const Context& ctx) {
    std::lock_guard lock(ctx.queueLock);
    return ctx.queueCount;
}

// Empties the queue but leaves esr as it is, unlike CoreCls, which clears both.
void ErrorClear(Context& ctx) {
    std::lock_guard lock(ctx.queueLock);
    ClearQueueLocked(ctx);
}

// Removes the entry it reports, so repeated queries walk through the queue. An entry with code
// -113 and info "FOO:BAR" yields the two results -113 and "Undefined header;FOO:BAR".
int SystemErrorNextQ(Context& ctx) {
    ErrorEntry entry = ErrorPop(ctx);
    std::string text(ErrorText(entry.code));
    if (!entry.info.empty()) {
        text += ';';
        text += entry.info;
    }
    ResultInt32(ctx, entry.code);
    ResultString(ctx, text);
    return 1;
}

// Reports the count without removing an entry.
int SystemErrorCountQ(Context& ctx) {
    ResultUInt32(ctx, static_cast<uint32_t>(ErrorCount(ctx)));
    return 1;
}

}  // namespace scpi
