// Round trips beside a client that drains its replies in bursts (1 MB every 1.9 s): the
// same round trip is timed alone and then beside that client in the same run, and both
// 99th percentiles are reported with their ratio, which should stay within 2.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/late_reader.h"

namespace ferrant::bench {

constexpr int kBurstPauseMs = 1900;
constexpr size_t kBurstBytes = size_t{1} << 20;

// `pipelined` are the late client's commands, sent at once; `replyBytes` the size of
// all their replies, which it takes in bursts. The alone phase runs `aloneCount` round
// trips; the beside phase lasts until the late client has all its replies.
inline void round_trips_beside_late_reader(benchmark::State& state, uint16_t port,
                                           const std::function<bool()>& roundTrip,
                                           const std::string& pipelined, size_t replyBytes,
                                           int aloneCount) {
    int bad = 0;
    std::vector<double> alone;
    std::vector<double> beside;
    bool lateComplete = true;
    for (auto _ : state) {
        std::atomic<bool> enough{false};
        int count = 0;
        alone = test::round_trips_ms_until(
            [&] {
                if (++count >= aloneCount) enough = true;
                return roundTrip();
            },
            enough, bad);

        test::LateReader late(port);
        late.send_in_background(pipelined);
        std::atomic<bool> drained{false};
        std::thread reader([&] {
            bool open = late.connected;
            while (open && late.received.size() < replyBytes) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kBurstPauseMs));
                open = late.read_burst(kBurstBytes, 200);
            }
            drained = true;
        });
        beside = test::round_trips_ms_until(roundTrip, drained, bad);
        reader.join();
        lateComplete = lateComplete && late.received.size() == replyBytes;
    }
    if (bad != 0) state.SkipWithError("a request got no or a wrong reply");
    if (!lateComplete) state.SkipWithError("the late client did not get all its replies");
    const double p99Alone = test::percentile99(alone);
    const double p99Beside = test::percentile99(beside);
    state.counters["p99_alone_ms"] = p99Alone;
    state.counters["p99_beside_ms"] = p99Beside;
    state.counters["max_beside_ms"] = beside.empty() ? 0 : beside.back();
    if (p99Alone > 0) state.counters["beside_x_alone"] = p99Beside / p99Alone;
}

}  // namespace ferrant::bench
