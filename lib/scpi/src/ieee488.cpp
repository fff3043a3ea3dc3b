// IEEE 488.2 common commands over the context's status registers: the standard event
// status register and its enable, the service request enable and the status byte.
#include "internal.h"

namespace scpi {
namespace {

// The handlers touch esr, ese, sre and the queue count under queueLock and write their responses
// after releasing it. Event bits gather in esr until CoreEsrQ or CoreCls clears them, while
// CoreStbQ derives the status byte afresh on each query. A handler returns 1 on success and 0 when
// its parameter was refused.
constexpr uint8_t kEsrOperationComplete = 0x01;
constexpr uint8_t kStbErrorQueue = 0x04;
constexpr uint8_t kStbEventSummary = 0x20;
constexpr uint8_t kStbMasterSummary = 0x40;

// Reads an enable register value; out-of-range values are refused, never narrowed.
bool ReadRegister(Context& ctx, uint8_t& out) {
    int32_t value;
    // The parameter is mandatory, and ParamInt32 has already queued the error when it returns
    // false.
    if (!ParamInt32(ctx, value, true)) return false;
    if (value < 0 || value > 255) {
        QueueParamError(ctx, -222);
        return false;
    }
    out = static_cast<uint8_t>(value);
    return true;
}

// The member pointer lets one body serve ese and sre. The value is read before locking because a
// bad parameter ends in ErrorPush, which takes queueLock itself.
int SetRegister(Context& ctx, uint8_t Context::*reg) {
    uint8_t value;
    if (!ReadRegister(ctx, value)) return 0;
    std::lock_guard lock(ctx.queueLock);
    ctx.*reg = value;
    return 1;
}

int QueryRegister(Context& ctx, uint8_t Context::*reg) {
    uint8_t value;
    {
        std::lock_guard lock(ctx.queueLock);
        value = ctx.*reg;
    }
    ResultInt32(ctx, value);
    return 1;
}

}  // namespace

int CoreCls(Context& ctx) {
    // One lock covers both resets, so no error can slip in between them; ese and sre keep their
    // values.
    std::lock_guard lock(ctx.queueLock);
    ctx.esr = 0;
    ClearQueueLocked(ctx);
    return 1;
}

int CoreEse(Context& ctx) {
    return SetRegister(ctx, &Context::ese);
}
int CoreEseQ(Context& ctx) {
    return QueryRegister(ctx, &Context::ese);
}

int CoreEsrQ(Context& ctx) {
    uint8_t value;
    {
        std::lock_guard lock(ctx.queueLock);
        // Read and clear share one lock, so a bit set by a concurrent ErrorPush is either reported
        // now or kept for the next query.
        value = ctx.esr;
        ctx.esr = 0;  // reading the event register clears it
    }
    ResultInt32(ctx, value);
    return 1;
}

int CoreIdnQ(Context& ctx) {
    for (const char* field : ctx.idn) ResultText(ctx, field != nullptr ? field : "0");
    return 1;
}

int CoreOpc(Context& ctx) {
    std::lock_guard lock(ctx.queueLock);
    ctx.esr |= kEsrOperationComplete;
    return 1;
}

int CoreOpcQ(Context& ctx) {
    ResultInt32(ctx, 1);
    return 1;
}

int CoreRst(Context&) {
    return 1;
}

int CoreSre(Context& ctx) {
    return SetRegister(ctx, &Context::sre);
}
int CoreSreQ(Context& ctx) {
    return QueryRegister(ctx, &Context::sre);
}

int CoreStbQ(Context& ctx) {
    uint8_t stb = 0;
    {
        std::lock_guard lock(ctx.queueLock);
        if (ctx.queueCount > 0) stb |= kStbErrorQueue;
        if ((ctx.esr & ctx.ese) != 0) stb |= kStbEventSummary;
        // Bit 0x40 is masked out of sre because the summary cannot request itself. With one queued
        // error, sre 0x04 and no enabled event, the result is 0x44.
        if ((stb & ctx.sre & ~kStbMasterSummary) != 0) stb |= kStbMasterSummary;
    }
    ResultInt32(ctx, stb);
    return 1;
}

int CoreTstQ(Context& ctx) {
    ResultInt32(ctx, 0);
    return 1;
}

int CoreWai(Context&) {
    return 1;
}

}  // namespace scpi
