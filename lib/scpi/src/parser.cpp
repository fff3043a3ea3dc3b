// Parse and dispatch: splits a program message into commands, matches each header from
// the root, runs the row's handler and queues the errors the parser itself detects.
#include <new>
#include <stdexcept>

#include "internal.h"

namespace scpi {
namespace {

// The handler's status; running out of memory inside it is a failure of that command
// alone, so a client can never end the program by asking for too much. The report of it
// may find memory short as well; the failure stands without it then.
int RunHandler(Context& ctx, const CommandRow& row) {
    try {
        return row.handler(ctx);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    try {
        if (ctx.iface != nullptr && ctx.iface->outOfMemory != nullptr) ctx.iface->outOfMemory(ctx);
    } catch (const std::bad_alloc&) {
    }
    return kOutOfMemory;
}

ParseResult Execute(Context& ctx, std::string_view command) {
    size_t split = 0;
    while (split < command.size() && !IsSpace(command[split])) ++split;
    const CommandRow* row = MatchHeader(ctx, command.substr(0, split));
    if (row == nullptr) {
        ErrorPush(ctx, -113, command);
        return ParseResult::NoCommand;
    }
    // Skipping an empty parameter would hand the next one to the wrong reader, so the
    // command is refused before its handler could change anything.
    if (HasEmptyParameter(command.substr(split))) {
        ErrorPush(ctx, -109);
        return ParseResult::Failed;
    }

    ctx.row = row;
    ctx.params = TrimStart(command.substr(split));
    ctx.results = 0;
    ctx.wroteOutput = false;
    ctx.paramError = false;
    const int status = RunHandler(ctx, *row);

    bool failed = ctx.paramError;
    if (!ctx.paramError) {
        // A parameter error already tells why the handler gave up.
        if (status != 1) {
            ErrorPush(ctx, -200);
            failed = true;
        } else if (HasParameter(ctx)) {
            ErrorPush(ctx, -108);
            failed = true;
        }
    }
    if (ctx.wroteOutput && ctx.iface != nullptr && ctx.iface->write != nullptr)
        ctx.iface->write(ctx, "\r\n");

    ctx.row = nullptr;
    ctx.params = {};
    ctx.suffixes.clear();
    return failed ? ParseResult::Failed : ParseResult::Ok;
}

}  // namespace

void Init(Context& ctx, std::span<const CommandRow> commands, const Interface& iface,
          const std::array<const char*, 5>& idn, void* user) {
    ctx.commands = commands;
    // Only the address is kept, so the interface must outlive the context's use of it.
    ctx.iface = &iface;
    ctx.idn = idn;
    ctx.user = user;
    ctx.index = BuildIndex(commands);
    ctx.params = {};
    ctx.row = nullptr;
    ctx.suffixes.clear();
    ctx.results = 0;
    ctx.wroteOutput = false;
    ctx.paramError = false;
    std::lock_guard lock(ctx.queueLock);
    ClearQueueLocked(ctx);
    ctx.ese = 0;
    ctx.esr = 0;
    ctx.sre = 0;
}

ParseResult Parse(Context& ctx, std::string_view text) {
    bool noCommand = false;
    bool failed = false;
    text = TrimEnd(text);
    while (!text.empty()) {
        size_t end =
            FindOutsideQuotes(text, [](char c) { return c == ';' || c == '\r' || c == '\n'; });
        std::string_view command = Trim(text.substr(0, end));
        // The separator goes too, except after the last command, where removing one more character
        // would run past the end.
        text.remove_prefix(end < text.size() ? end + 1 : end);
        // Empty pieces, as in "A;;B" or between "\r" and "\n", are no error.
        if (command.empty()) continue;
        switch (Execute(ctx, command)) {
            case ParseResult::NoCommand:
                noCommand = true;
                break;
            case ParseResult::Failed:
                failed = true;
                break;
            case ParseResult::Ok:
                break;
        }
    }
    // An unknown header outranks a failed command, whatever their order in the message.
    if (noCommand) return ParseResult::NoCommand;
    return failed ? ParseResult::Failed : ParseResult::Ok;
}

int32_t CommandTag(const Context& ctx) {
    return ctx.row != nullptr ? ctx.row->tag : 0;
}

bool CommandNumbers(Context& ctx, std::span<int32_t> out, int32_t fallback) {
    for (size_t i = 0; i < out.size(); ++i) {
        // With suffixes {3, -1}, three outputs and fallback 1, the result is 3, 1, 1 and the call
        // returns false, because the header has only two suffix places.
        out[i] = i < ctx.suffixes.size() && ctx.suffixes[i] >= 0 ? ctx.suffixes[i] : fallback;
    }
    return out.size() <= ctx.suffixes.size();
}

}  // namespace scpi
