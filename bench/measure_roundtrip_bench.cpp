// :MEASure:Efield:X? round trips over loopback against the server program, one client,
// while a calibrated virtual unit runs at its full sample rate, against *IDN? round
// trips on the same connection, and beside another client that drains its replies in
// bursts. Every request must get a number, and the unit's acquisition must drop no
// sample meanwhile: the simulation logs every sample that finds its receive ring full.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/roundtrip_beside_late_reader.h"
#include "tests/support/cal_set.h"
#include "tests/support/running_server.h"

namespace {

constexpr const char* kDropLine = "samples dropped";

struct Setup {
    Setup() {
        dirs.write("empty.bus", "");
        const ferrant::test::CalSetSpec spec =
            ferrant::test::default_cal_set(1, ferrant::test::ExtForm::None);
        std::string error;
        if (!ferrant::test::write_cal_folder(dirs.path() / "cal", 1,
                                             ferrant::test::make_cal_set(spec), &error)) {
            fail("calibration set: " + error);
        }
        server = std::make_unique<ferrant::test::RunningServer>(
            FERRANT_SERVER_BINARY, "cal_path=" + (dirs.path() / "cal").string() + "\n",
            std::vector<std::string>{},
            std::vector<std::string>{"FERRANT_FTDI=sim:" + (dirs.path() / "empty.bus").string()});
        if (!server->started) fail("server did not start");
        client = server->client();
        client->send(":VIRTual:CONnect 7\n");
        client->send(":VIRTual:CW 4500,4700,4900\n");
        client->send(":SYSTem:LASer:ENable 1\n");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (client->query(":MEASure:Efield:X?") == "NAN") {
            if (std::chrono::steady_clock::now() > deadline)
                fail("the unit gave no field within 15 s");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    [[noreturn]] static void fail(const std::string& why) {
        std::fprintf(stderr, "%s\n", why.c_str());
        std::abort();
    }
    ferrant::test::TempDir dirs;
    std::unique_ptr<ferrant::test::RunningServer> server;
    std::unique_ptr<ferrant::test::ScpiClient> client;
};

Setup& setup() {
    static Setup s;
    return s;
}

size_t drop_lines(const Setup& s) {
    const std::string log = s.server->process->stderr_text();
    size_t n = 0;
    for (size_t at = log.find(kDropLine); at != std::string::npos; at = log.find(kDropLine, at + 1))
        ++n;
    return n;
}

// Time of `queries` round trips of `command`; counts the replies `good` rejects.
template <class Good>
double round_trips_s(ferrant::test::ScpiClient& client, const char* command, int queries, Good good,
                     int& bad) {
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < queries; ++k) {
        if (!good(client.query(command))) ++bad;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "x_idn" is the time of a MEASure round trip as a multiple of an *IDN? round trip on
// the same connection, measured in the same run (untimed): the server's own loopback
// and framing cost is in both.
void MeasureXRoundTrip(benchmark::State& state) {
    Setup& s = setup();
    constexpr int kQueries = 200;
    const auto number = [](const std::optional<std::string>& r) {
        return r && !r->empty() && *r != "NAN";
    };
    const auto identity = [](const std::optional<std::string>& r) {
        return r && r->rfind("CORVELLA,", 0) == 0;
    };
    const size_t dropsBefore = drop_lines(s);
    double measure = 0;
    double idn = 0;
    int bad = 0;
    for (auto _ : state) {
        measure += round_trips_s(*s.client, ":MEASure:Efield:X?", kQueries, number, bad);
        state.PauseTiming();
        idn += round_trips_s(*s.client, "*IDN?", kQueries, identity, bad);
        state.ResumeTiming();
    }
    if (bad != 0) state.SkipWithError("a request got no or a wrong reply");
    const size_t drops = drop_lines(s) - dropsBefore;
    state.counters["drop_lines"] = static_cast<double>(drops);
    if (drops != 0) state.SkipWithError("the unit's acquisition dropped samples");
    if (idn > 0) state.counters["x_idn"] = measure / idn;
    state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(MeasureXRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond);

// The late client pipelines the unit's register names (about 6 MB of replies), enough
// to back up beyond every socket buffer.
void MeasureXRoundTripBesideBurstReader(benchmark::State& state) {
    Setup& s = setup();
    constexpr const char* kNames = ":SYSTem:REGister:NAMes?";
    const std::string names = s.client->query(kNames).value_or("");
    constexpr size_t kLateQueries = 8000;
    std::string pipelined;
    for (size_t i = 0; i < kLateQueries; ++i) pipelined += std::string(kNames) + "\n";
    const size_t dropsBefore = drop_lines(s);
    ferrant::bench::round_trips_beside_late_reader(
        state, s.server->port,
        [&] {
            const auto r = s.client->query(":MEASure:Efield:X?");
            return r && !r->empty() && *r != "NAN";
        },
        pipelined, kLateQueries * (names.size() + 2), 2000);
    if (drop_lines(s) != dropsBefore) state.SkipWithError("the unit's acquisition dropped samples");
}
BENCHMARK(MeasureXRoundTripBesideBurstReader)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
