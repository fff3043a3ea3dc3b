// Parse-and-dispatch speed of the SCPI library on a 488-row table shaped like the
// server's: commands that match the first, a middle and the last row. Each is also
// reported as a ratio to a memcpy of the same command text measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "scpi/scpi.h"

namespace {

// What the handlers leave behind, reached through the context's user pointer. The tag starts at
// -1, which no row uses, so a command that reached no recording handler can be told apart.
struct Sink {
    size_t bytes = 0;
    int32_t tag = -1;
    double value = 0;
};

// Output callback: counts the bytes and reports all of them as written, so no I/O cost enters the
// figures.
size_t Count(scpi::Context& ctx, std::string_view data) {
    static_cast<Sink*>(ctx.user)->bytes += data.size();
    return data.size();
}

int Query(scpi::Context& ctx) {
    static_cast<Sink*>(ctx.user)->tag = scpi::CommandTag(ctx);
    scpi::ResultDouble(ctx, 1.25);
    return 1;
}

// Without a readable number it returns 0 before it touches the sink, so the tag keeps its former
// value.
int Setter(scpi::Context& ctx) {
    scpi::Number n;
    if (!scpi::ParamNumber(ctx, n, true)) return 0;
    auto* sink = static_cast<Sink*>(ctx.user);
    sink->tag = scpi::CommandTag(ctx);
    sink->value = n.value;
    return 1;
}

constexpr scpi::Interface kInterface{Count, nullptr};

// The table: common commands, the error queries, then families of sub-nodes and leaves.
struct Table {
    // The rows point into these strings, so the vector must not grow or change once `rows` is
    // filled.
    std::vector<std::string> patterns;
    std::vector<scpi::CommandRow> rows;

    void Add(std::string pattern, scpi::Handler handler) {
        patterns.push_back(std::move(pattern));
        handlers.push_back(handler);
    }

    // Builds the table in two passes: first all patterns with their handlers, then the rows. The
    // order of the Add calls fixes each row's index, which the targets below rely on.
    Table() {
        const std::pair<const char*, scpi::Handler> common[] = {
            {"*CLS", scpi::CoreCls},
            {"*ESE", scpi::CoreEse},
            {"*ESE?", scpi::CoreEseQ},
            {"*ESR?", scpi::CoreEsrQ},
            {"*IDN?", scpi::CoreIdnQ},
            {"*OPC", scpi::CoreOpc},
            {"*OPC?", scpi::CoreOpcQ},
            {"*RST", scpi::CoreRst},
            {"*SRE", scpi::CoreSre},
            {"*SRE?", scpi::CoreSreQ},
            {"*STB?", scpi::CoreStbQ},
            {"*TST?", scpi::CoreTstQ},
            {"*WAI", scpi::CoreWai},
            {"*EXIT", scpi::CoreWai},
            {"BINWT?", Query},
            {":SYSTem:WAIT", Setter},
            {":SYSTem:ERRor[:NEXT]?", scpi::SystemErrorNextQ},
            {":SYSTem:ERRor:COUNt?", scpi::SystemErrorCountQ},
        };
        for (const auto& [pattern, handler] : common) Add(pattern, handler);

        const char* leaves[] = {"X?",    "Y?",       "Z?",          "MAGnitude?",
                                "ALL?",  "MINimum?", "MAXimum?",    "MEAN?",
                                "STATe", "STATe?",   "LPFrequency", "LPFrequency?"};
        const std::pair<const char*, std::vector<const char*>> families[] = {
            {":SYSTem", {"LASer", "REGister", "FREQuency"}},
            {":CALibration", {"TABle", "EXTernal"}},
            {":MEASure[:PRObe]",
             {"Efield", "RSsi", "ACCeleration", "CInterface", "TEMPerature", "VOLTage", "TIMer"}},
            {":TRIGger", {"WAVeform", "LEVel", "SOURce", "HOLDoff", "DELay"}},
            {":RADar", {"PULSe", "PRF", "WIDTh"}},
            {"[:TRIGger]:SWeep", {"RSsi", "Efield", "LIST", "POINts"}},
            {":RPower", {"PEAK", "AVERage", "DUTY", "WINDow"}},
            {":STATistics", {"HISTogram", "MINimum", "MAXimum", "Efield"}},
            {":MProbe", {"TPStat", "CDF", "SET"}},
            {":VIRTual", {"RSSI", "NOISe"}},
            {":STReam", {"BUFFer", "RECord"}},
        };
        for (const auto& [family, subs] : families) {
            for (const char* sub : subs) {
                for (const char* leaf : leaves) {
                    std::string pattern = std::string(family) + ":" + sub + ":" + leaf;
                    // The trailing question mark picks the handler, so each sub-node gets ten
                    // queries and two setters.
                    Add(pattern, pattern.back() == '?' ? Query : Setter);
                }
            }
        }
        Add(":STReam:STARt", Setter);
        Add(":STReam[:RECord]:COUNt?", Query);

        // Pointers are taken only now, since a growing vector moves its strings and would leave
        // earlier ones dangling. The tag is the row's own index, which lets Verify tell which row
        // ran.
        for (size_t i = 0; i < patterns.size(); ++i) {
            rows.push_back({patterns[i].c_str(), handlers[i], static_cast<int32_t>(i)});
        }
    }

  private:
    std::vector<scpi::Handler> handlers;
};

// 18 common rows, 39 sub-nodes with 12 leaves each (468) and the two stream rows added at the end
// make 488.
constexpr size_t kRows = 488;

struct Target {
    const char* name;
    const char* command;
    int32_t row;
};

// Row 244 is 18 common rows + 18 sub-nodes * 12 + leaf 10: the nineteenth sub-node is PRF under
// :RADar, and leaf 10 is the LPFrequency setter. Any change to the lists above shifts these
// numbers. The last command also leaves out the leading colon and the optional RECord node.
constexpr Target kTargets[] = {
    {"first", "*CLS", 0},
    {"middle", ":RAD:PRF:LPF 10 KHZ", 244},
    {"last", "STR:COUN?", 487},
};

// Built once on first use and handed out by reference; a copy's rows would still point at the
// strings of the original.
const Table& SharedTable() {
    static const Table table;
    return table;
}

// The sink's address goes into the context, so the sink has to live as long as commands are parsed
// with it.
void Bind(scpi::Context& ctx, Sink& sink) {
    const Table& table = SharedTable();
    scpi::Init(ctx, table.rows, kInterface, {"CORVELLA", "Ferrant", "1.2", "", ""}, &sink);
}

// Refuses to measure a table or command that does not do what the figures claim.
void Verify() {
    const Table& table = SharedTable();
    if (table.rows.size() != kRows) {
        std::fprintf(stderr, "table has %zu rows, not %zu\n", table.rows.size(), kRows);
        std::exit(1);
    }
    // Each target gets a new context and sink, so neither an error nor a tag can carry over from
    // the one before.
    for (const Target& target : kTargets) {
        scpi::Context ctx;
        Sink sink;
        Bind(ctx, sink);
        // Row 0 is exempt from the tag check because *CLS runs the library's own handler, which
        // doesn't know the sink; its tag stays -1.
        bool ok = scpi::Parse(ctx, target.command) == scpi::ParseResult::Ok &&
                  scpi::ErrorCount(ctx) == 0 && (target.row == 0 || sink.tag == target.row);
        if (!ok) {
            std::fprintf(stderr, "\"%s\" does not run row %d (%s)\n", target.command, target.row,
                         table.rows[target.row].pattern);
            std::exit(1);
        }
    }
}

// Binding and measuring the command's length happen before the loop, so only parsing and dispatch
// are timed. Results aren't checked here, as Verify has already run each command.
void BM_Parse(benchmark::State& state, const Target& target) {
    scpi::Context ctx;
    Sink sink;
    Bind(ctx, sink);
    std::string_view command = target.command;
    for (auto _ : state) {
        scpi::Parse(ctx, command);
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Memcpy(benchmark::State& state, const Target& target) {
    size_t length = std::strlen(target.command);
    // Has to hold the longest target command, now 19 characters; the copy doesn't check the
    // length.
    char buffer[64];
    for (auto _ : state) {
        benchmark::DoNotOptimize(target.command);
        std::memcpy(buffer, target.command, length);
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// Adds to every "parse/<case>" run its time as a multiple of "memcpy/<case>".
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    // Works on a copy because the runs come in as const. A name such as "parse/first" splits into
    // the kind "parse" and the key "first", under which the memcpy time was stored earlier,
    // possibly in a previous call. Without a stored baseline, for example when a filter leaves
    // memcpy out, the run is printed without a ratio.
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> out = runs;
        for (Run& run : out) {
            std::string name = run.benchmark_name();
            size_t slash = name.find('/');
            if (slash == std::string::npos) continue;
            std::string kind = name.substr(0, slash);
            std::string key = name.substr(slash + 1);
            if (kind == "memcpy") {
                // A later run with the same key replaces the earlier one. With repetitions,
                // aggregates carry a suffix in their name, so a mean is compared with a mean.
                baseline_[key] = run.GetAdjustedRealTime();
            } else if (kind == "parse" && baseline_.count(key) != 0 && baseline_[key] > 0) {
                run.counters["x_memcpy"] =
                    benchmark::Counter(run.GetAdjustedRealTime() / baseline_[key]);
            }
        }
        ConsoleReporter::ReportRuns(out);
    }

  private:
    std::map<std::string, double> baseline_;
};

}  // namespace

int main(int argc, char** argv) {
    Verify();
    // The memcpy cases are registered first so that their times are known when the parse runs are
    // reported.
    for (const Target& target : kTargets) {
        benchmark::RegisterBenchmark((std::string("memcpy/") + target.name).c_str(), BM_Memcpy,
                                     target);
    }
    for (const Target& target : kTargets) {
        benchmark::RegisterBenchmark((std::string("parse/") + target.name).c_str(), BM_Parse,
                                     target);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    // The reporter is passed for the display only, so a file written through the library's output
    // option lacks the added ratio.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
