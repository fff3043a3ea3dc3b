// Fuzz target for Parse: any bytes as a program message, against a table whose handlers
// read every parameter type and write every result type. Afterwards the queue must hold
// at most its 17 entries with infos of at most 255 characters.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "scpi/scpi.h"
#include "tests/support/scpi_common_rows.h"

namespace {

// Parses the input once on a context of its own, so queued errors do not carry over from one input
// to the next. The table joins the shared common rows with typed rows that all lead to one
// handler, and the tag of the matched row picks the parameter reader and result writer to run.
// Output goes to a sink that reports every byte as taken, so results are formatted without a
// connection. Afterwards the error queue is checked and drained.
size_t Discard(scpi::Context&, std::string_view data) {
    return data.size();
}

constexpr scpi::Interface kInterface{Discard, nullptr};

// In SCPI notation the capitals are the short form, so ABS and ABSOLUTE name the same choice. The
// numbers start at 1, which keeps both apart from the 0 that the handler starts with.
constexpr scpi::Choice kChoices[] = {{"ABSolute", 1}, {"RELative", 2}};

// Reads parameters of the type the tag names until one is missing or wrong.
int ReadAll(scpi::Context& ctx) {
    int32_t tag = scpi::CommandTag(ctx);
    // A command without parameters skips the loop and succeeds. Otherwise the loop relies on each
    // successful read using up a parameter, since nothing else moves it forward.
    while (scpi::HasParameter(ctx)) {
        bool ok = false;
        switch (tag) {
            case 0: {
                scpi::Number n;
                ok = scpi::ParamNumber(ctx, n, false);
                // The result is written before the read's outcome is looked at, here and in the
                // other cases, so the writers also run after a failed read.
                scpi::ResultDouble(ctx, n.value);
                break;
            }
            case 1: {
                float v = 0;
                ok = scpi::ParamFloat(ctx, v, true);
                scpi::ResultFloat(ctx, v);
                break;
            }
            case 2: {
                int32_t v = 0;
                ok = scpi::ParamInt32(ctx, v, true);
                scpi::ResultInt32(ctx, v);
                break;
            }
            case 3: {
                int64_t v = 0;
                ok = scpi::ParamInt64(ctx, v, false);
                scpi::ResultInt64(ctx, v);
                break;
            }
            case 4: {
                bool v = false;
                ok = scpi::ParamBool(ctx, v, true);
                scpi::ResultBool(ctx, v);
                break;
            }
            case 5: {
                int32_t v = 0;
                ok = scpi::ParamChoice(ctx, kChoices, v, true);
                scpi::ResultUInt32(ctx, static_cast<uint32_t>(v));
                break;
            }
            case 6: {
                std::string v;
                ok = scpi::ParamString(ctx, v, true);
                scpi::ResultString(ctx, v);
                break;
            }
            default: {
                std::string_view v;
                ok = scpi::ParamCharacters(ctx, v, true);
                // The same characters go out twice, as a raw byte block and as quoted text, so
                // both writers meet whatever bytes the input held.
                scpi::ResultRaw(ctx,
                                std::span(reinterpret_cast<const uint8_t*>(v.data()), v.size()));
                scpi::ResultText(ctx, v);
            }
        }
        // The first bad parameter ends the command with 0, and the parameters after it are not
        // read by this handler.
        if (!ok) return 0;
    }
    return 1;
}

// The patterns mix optional nodes, numeric suffixes, a query and a header without a leading colon,
// so header matching is exercised along with the types. Tag 7 has no case of its own and lands in
// the default branch.
constexpr scpi::CommandRow kTypedRows[] = {
    {":MEASure[:PRObe][:Efield]:NUMber", ReadAll, 0},
    {"[:TRIGger]:SWeep:FLOat#", ReadAll, 1},
    {":INTeger#[:LONG#]", ReadAll, 2},
    {"LONG?", ReadAll, 3},
    {":BOOLean", ReadAll, 4},
    {":CHOice", ReadAll, 5},
    {":STRing", ReadAll, 6},
    {":CHARacters", ReadAll, 7},
};

// The common commands and error queries, then the rows of every parameter type.
const std::vector<scpi::CommandRow>& table() {
    // Built on the first call and kept until the process ends, so every input shares one table and
    // the context can refer to it throughout a parse.
    static const std::vector<scpi::CommandRow> rows = [] {
        std::vector<scpi::CommandRow> r(std::begin(ferrant::test::kCommonTable),
                                        std::end(ferrant::test::kCommonTable));
        r.insert(r.end(), std::begin(kTypedRows), std::end(kTypedRows));
        return r;
    }();
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    scpi::Context ctx;
    scpi::Init(ctx, table(), kInterface, {"A", nullptr, "C", "D", "E"}, nullptr);
    scpi::Parse(ctx, std::string_view(reinterpret_cast<const char*>(data), size));
    // The count is checked before draining, because popping entries would hide an overfull queue.
    if (scpi::ErrorCount(ctx) > scpi::kErrorQueueSize) std::abort();
    while (scpi::ErrorCount(ctx) > 0) {
        if (scpi::ErrorPop(ctx).info.size() > scpi::kErrorInfoMax) std::abort();
    }
    return 0;
}
