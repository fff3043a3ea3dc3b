// *IDN? round trips over loopback against the real server program, with one client and
// with eight clients at once, and one client's beside another that drains its replies in
// bursts; every request must get exactly one reply. The baseline is a bare echo thread
// over loopback with the same poll/peek/receive/send pattern, which bounds what any
// server can reach on the machine.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "bench/roundtrip_beside_late_reader.h"
#include "platform/net/socket.h"
#include "tests/support/running_server.h"

namespace {

ferrant::test::RunningServer& server() {
    static ferrant::test::RunningServer s(FERRANT_SERVER_BINARY);
    if (!s.started) {
        fprintf(stderr, "server did not start\n");
        std::abort();
    }
    return s;
}

void IdnRoundTrip(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<ferrant::test::ScpiClient>> c;
    for (int i = 0; i < clients; ++i) c.push_back(server().client());
    constexpr int kPerClient = 200;
    for (auto _ : state) {
        std::atomic<int> bad{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back([&, i] {
                for (int k = 0; k < kPerClient; ++k) {
                    const auto reply = c[static_cast<size_t>(i)]->query("*IDN?");
                    if (!reply || reply->rfind("CORVELLA,Ferrant,1.2,", 0) != 0) ++bad;
                }
            });
        }
        for (auto& t : threads) t.join();
        if (bad.load() != 0) state.SkipWithError("a request got no or a wrong reply");
    }
    state.SetItemsProcessed(state.iterations() * clients * kPerClient);
}
BENCHMARK(IdnRoundTrip)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The late client pipelines enough *IDN? queries (about 7 MB of replies) to back up
// beyond every socket buffer.
void IdnRoundTripBesideBurstReader(benchmark::State& state) {
    auto c = server().client();
    const std::string idn = c->query("*IDN?").value_or("");
    constexpr size_t kLateQueries = 150000;
    std::string pipelined;
    for (size_t i = 0; i < kLateQueries; ++i) pipelined += "*IDN?\n";
    ferrant::bench::round_trips_beside_late_reader(
        state, server().port, [&] { return c->query("*IDN?") == idn; }, pipelined,
        kLateQueries * (idn.size() + 2), 2000);
}
BENCHMARK(IdnRoundTripBesideBurstReader)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void LoopbackEchoBaseline(benchmark::State& state) {
    namespace net = ferrant::platform::net;
    const uint16_t port = ferrant::test::free_port();
    const net::ListenResult l = net::make_listen_socket(port);
    net::listen_socket(l.fd, 1);
    std::thread echo([&] {
        std::string peer;
        const int fd = static_cast<int>(net::accept_client(l.fd, peer).value);
        char buf[4096];
        for (;;) {
            net::WaitEntry entry{fd};
            net::wait_sockets(std::span(&entry, 1), 10);
            if (!entry.readable) continue;
            const net::IoResult n = net::peek(fd, buf);
            if (n.value <= 0) break;
            net::receive(fd, std::span<char>(buf, static_cast<size_t>(n.value)));
            net::send_all(fd, "CORVELLA,Ferrant,1.2,Dec 21 2026,12:00:00\r\n", 1000);
        }
        net::close_socket(fd);
    });
    {
        ferrant::test::ScpiClient c;
        c.connect(port);
        for (auto _ : state) {
            for (int k = 0; k < 200; ++k) benchmark::DoNotOptimize(c.query("*IDN?"));
        }
    }
    echo.join();
    net::close_socket(l.fd);
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(LoopbackEchoBaseline)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
