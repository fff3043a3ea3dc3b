// The CALibration table dump and the measurement log against the server program with a
// calibrated virtual unit, over loopback: :CAL:TFP:LUTable? from command to the last of
// its 49152 numbers, against an *IDN? round trip on the same connection; and :MEASure:Efield:X?
// with the client's measurement log on, against the same query with it off, the two
// interleaved so that both see the same load.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/virtual_unit_server.h"

namespace {

constexpr const char* kLutQuery = ":CAL:TFP:LUTable? 1,0,1e8,2072";

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::abort();
}

// The server with its unit measuring, started at the first use.
ferrant::test::ScpiClient& client() {
    static ferrant::test::VirtualUnitServer server(FERRANT_SERVER_BINARY, {.calibrated = true});
    static const bool measuring = [] {
        if (!server.ready()) fail("the server did not start");
        ferrant::test::ScpiClient& c = server.client();
        c.send(":VIRTual:CW 4500,4700,4900\n:SYSTem:LASer:ENable 1\n");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (c.query(":MEASure:Efield:X?") == "NAN") {
            if (std::chrono::steady_clock::now() > deadline)
                fail("the unit gave no field within 15 s");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }();
    (void)measuring;
    return server.client();
}

// The time from sending `query` to the end of its reply; its bytes and fields.
double seconds_of(ferrant::test::ScpiClient& c, const char* query, size_t& bytes, size_t& fields) {
    const auto start = std::chrono::steady_clock::now();
    const std::optional<std::string> reply = c.query(query, 10000);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bytes = reply ? reply->size() + 2 : 0;
    fields = reply ? static_cast<size_t>(std::count(reply->begin(), reply->end(), ',')) + 1 : 0;
    return took;
}

void BM_IdnRoundTrip(benchmark::State& state) {
    ferrant::test::ScpiClient& c = client();
    for (auto _ : state) {
        if (!c.query("*IDN?")) state.SkipWithError("no reply");
    }
}

void BM_TfpLutQuery(benchmark::State& state) {
    ferrant::test::ScpiClient& c = client();
    double lut = 0;
    double idn = 0;
    size_t total = 0;
    for (auto _ : state) {
        size_t bytes = 0;
        size_t fields = 0;
        const double took = seconds_of(c, kLutQuery, bytes, fields);
        state.SetIterationTime(took);
        lut += took;
        total += bytes;
        if (fields != 3 * 16384) state.SkipWithError("short or missing table");
        idn += seconds_of(c, "*IDN?", bytes, fields);
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
    state.counters["x_idn"] = lut / idn;
}

void BM_FieldQueryLogged(benchmark::State& state) {
    ferrant::test::ScpiClient& c = client();
    double logged = 0;
    double plain = 0;
    for (auto _ : state) {
        size_t bytes = 0;
        size_t fields = 0;
        c.query(":CAL:LOG 0;:CAL:LOG?");
        plain += seconds_of(c, ":MEASure:Efield:X?", bytes, fields);
        c.query(":CAL:LOG 1;:CAL:LOG?");
        const double took = seconds_of(c, ":MEASure:Efield:X?", bytes, fields);
        state.SetIterationTime(took);
        logged += took;
        if (bytes == 0) state.SkipWithError("no reply");
    }
    c.query(":CAL:LOG 0;:CAL:LOG?");
    state.counters["x_unlogged"] = logged / plain;
}

BENCHMARK(BM_IdnRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TfpLutQuery)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FieldQueryLogged)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
