// Costs of the binary records of whole records (n = 80000 samples a unit): request "1"
// for four units and the waveform record BINary? built in-process against memcpy of the
// same number of bytes in the same run ("x_memcpy"; the replies go to /dev/null), and
// request "1" end to end over loopback from the server program with four calibrated
// virtual units.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/link/regdefs.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "server/scpi/binary.h"
#include "tests/support/command_capture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/quiet_stdout.h"
#include "tests/support/trigger_record.h"
#include "tests/support/virtual_unit_server.h"

namespace {

constexpr int kSamples = 80000;
constexpr int kUnits = 4;
constexpr size_t kTriggerChunk = 28 + 32 * size_t{kSamples};

struct Units {
    explicit Units(int count) {
        for (int k = 0; k < count; ++k) {
            auto unit = std::make_unique<vexa_t>();
            unit->ciSerial = 100 + k;
            Vexa_MemInit(*unit, &list.debugFlags, true);
            Vexa_setRegisterValue(*unit, regdef::TOEN, 1);
            ferrant::test::DoneRecord(kSamples).apply(*unit);
            list.dev.push_back(std::move(unit));
        }
        ferrant::test::bind_server_contexts(list);
    }
    ~Units() {
        for (auto& unit : list.dev) Vexa_Cleanup(*unit);
        init_tcp_com_VexaList_structure(nullptr);
    }
    vexa_list_t list;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `reply` per iteration, timed, beside a memcpy of `bytes` bytes.
template <class Reply>
void against_memcpy(benchmark::State& state, size_t bytes, Reply reply) {
    std::vector<uint8_t> from(bytes, 1);
    std::vector<uint8_t> to(bytes);
    double built = 0;
    double copied = 0;
    ferrant::test::QuietStdout quiet;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
        copied += seconds_since(start);
        start = std::chrono::steady_clock::now();
        reply();
        const double took = seconds_since(start);
        state.SetIterationTime(took);
        built += took;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["x_memcpy"] = built / copied;
}

void BM_Request1(benchmark::State& state) {
    ferrant::test::FakeClock clock;
    Units units(kUnits);
    against_memcpy(state, 4 + kUnits * kTriggerChunk,
                   [] { SCPI_Parse_Binary(scpi_context_terminal, '1'); });
}

void BM_WaveformBinary(benchmark::State& state) {
    ferrant::test::FakeClock clock;
    Units units(1);
    against_memcpy(state, 4 + 12 + 32 * size_t{kSamples},
                   [] { scpi::Parse(scpi_context_terminal, ":TRIG:BIN?"); });
}

// Four virtual units of the server program, each with a finished record of 80000
// samples, answer request "1" over loopback.
void BM_Request1Loopback(benchmark::State& state) {
    ferrant::test::VirtualUnitServer server(FERRANT_SERVER_BINARY, {.calibrated = true});
    if (!server.ready()) {
        state.SkipWithError("the server did not start");
        return;
    }
    auto& client = server.client();
    for (int unit = 8; unit < 7 + kUnits; ++unit)
        client.send(":VIRTual:CONnect " + std::to_string(unit) + "\n");
    client.send(":SYSTem:LASer:ENable 1,0\n");
    const auto done = client.query_until(
        ":MEASure:Efield:X? 0",
        [](const auto& r) { return r && r->find("NAN") == std::string::npos; }, 20000);
    client.send(":TRIGger:LENgth " + std::to_string(kSamples) +
                ",0;:TRIGger:ARM 0;:TRIGger:FORce 0\n");
    if (client.query(":TRIGger:DONE? 20,0") != "1,1,1,1") {
        state.SkipWithError("the records did not finish");
        return;
    }
    const size_t bytes = 4 + kUnits * kTriggerChunk + 2;
    for (auto _ : state) {
        client.send("1\n");
        if (!client.read_bytes(bytes, 10000)) state.SkipWithError("short reply");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    benchmark::DoNotOptimize(done);
}

BENCHMARK(BM_Request1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_WaveformBinary)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Request1Loopback)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
