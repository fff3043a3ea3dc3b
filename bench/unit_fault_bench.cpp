// What clients wait while a unit on the simulated bus fails, against the server program:
// two units, 100 healthy and 200 failing, and an extra client that sends *IDN? on a
// connection of its own. With short reads, unit 200 is taken off the list; the extra
// client's longest reply then is set against its longest beside two healthy units over a
// window of the same length in the same run. With missing acknowledges, the command that
// writes a register of unit 200 waits out the link's time-outs; the next one, and the
// extra client after it, are set against a register write on the healthy unit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/reply_poller.h"
#include "tests/support/running_server.h"

namespace {

using ferrant::test::ReplyPoller;
using Clock = ReplyPoller::Clock;

// Both units with their laser ready and frames in mode 2, probes 101 and 201; `fault`
// goes to unit 200.
std::string two_units(const std::string& fault) {
    std::string bus;
    for (int serial : {100, 200}) {
        bus += "unit " + std::to_string(serial) +
               "\n  reg 5 0x02\n  reg 37 0x03\n  reg 38 2\n  reg 48 2\n  rate 100000\n  probe " +
               std::to_string(serial + 1) + "\n";
    }
    return bus + fault;
}

constexpr const char* kListed200 = "|1         |200         |Vexa 1.2       |10520          |\n";
constexpr const char* kOnly100 =
    "|0         |100         |Vexa 1.2       |10520          |\n"
    "+-------------------------------------------------------+\n";

// The server program on a bus of its own; `ready` once unit 200 is listed.
struct BusServer {
    explicit BusServer(const std::string& bus)
        : busFile(write_bus(busDir, bus)),
          server(FERRANT_SERVER_BINARY, "", {}, {"FERRANT_FTDI=sim:" + busFile}) {
        ready = server.started && server.process->wait_stderr(kListed200, 30000);
    }
    static std::string write_bus(const ferrant::test::TempDir& dir, const std::string& text) {
        dir.write("units.bus", text);
        return (dir.path() / "units.bus").string();
    }
    bool wait(const char* text, int timeout_ms = 30000) const {
        return server.process->wait_stderr(text, timeout_ms);
    }
    ferrant::test::TempDir busDir;
    std::string busFile;
    ferrant::test::RunningServer server;
    bool ready = false;
};

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A register write on the client's unit, timed to the reply of the query after it.
double register_write_ms(ferrant::test::ScpiClient& c, const char* command) {
    const auto sent = Clock::now();
    if (!c.send(command) || !c.query("*IDN?", 10000)) return -1;
    return ms_since(sent);
}

void RepliesWhileAUnitWithShortReadsIsRemoved(benchmark::State& state) {
    double healthy = 0;
    double failing = 0;
    for (auto _ : state) {
        Clock::time_point begin;
        {
            BusServer s(two_units(""));
            if (!s.ready) return state.SkipWithError("the healthy pair did not start");
            ReplyPoller idn(s.server.port);
            begin = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(4000));
            healthy = idn.longest_ms();
        }
        const double window = ms_since(begin);
        BusServer s(two_units("  fault short-read after 150\n"));
        if (!s.ready) return state.SkipWithError("unit 200 did not start");
        ReplyPoller idn(s.server.port);
        begin = Clock::now();
        if (!s.wait("ERROR:200|201:Vexa_Read") || !s.wait(kOnly100, 10000))
            return state.SkipWithError("unit 200 was not taken off the list");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        failing = idn.longest_ms();
        state.counters["window_healthy_ms"] = window;
        state.counters["window_fault_ms"] = ms_since(begin);
    }
    if (healthy < 0 || failing < 0) return state.SkipWithError("a reply never came");
    state.counters["longest_healthy_ms"] = healthy;
    state.counters["longest_fault_ms"] = failing;
    state.counters["fault_x_healthy"] = failing / std::max(healthy, 0.001);
}
BENCHMARK(RepliesWhileAUnitWithShortReadsIsRemoved)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void CommandsForAUnitThatStoppedAcknowledging(benchmark::State& state) {
    for (auto _ : state) {
        BusServer s(two_units("  fault missing-ack after 60\n"));
        if (!s.ready) return state.SkipWithError("unit 200 did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ferrant::test::ScpiClient c;
        if (!c.connect(s.server.port)) return state.SkipWithError("no connection");
        c.send(":SYSTem:CISerial 100\n");
        const double healthy = register_write_ms(c, ":SYSTem:LASer:ENable 1\n");
        c.send(":SYSTem:CISerial 200\n");
        if (c.query(":SYSTem:CISerial?") != "200") return state.SkipWithError("no unit 200");
        ReplyPoller idn(s.server.port);
        const double first = register_write_ms(c, ":SYSTem:LASer:ENable 1\n");
        const auto after = Clock::now();
        const double next = register_write_ms(c, ":SYSTem:LASer:ENable 0\n");
        if (!s.wait(kOnly100, 10000)) return state.SkipWithError("unit 200 stayed listed");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (healthy < 0 || first < 0 || next < 0 || idn.longest_ms() < 0)
            return state.SkipWithError("a reply never came");
        state.counters["healthy_write_ms"] = healthy;
        state.counters["first_write_ms"] = first;
        state.counters["next_write_ms"] = next;
        state.counters["longest_other_after_ms"] = idn.longest_ms(after);
        state.counters["next_x_healthy"] = next / std::max(healthy, 0.001);
    }
}
BENCHMARK(CommandsForAUnitThatStoppedAcknowledging)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
