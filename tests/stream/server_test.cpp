// A recording of a virtual unit over TCP from the server program, into the save folder
// of its ini file.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/cal_set.h"
#include "tests/support/running_server.h"
#include "tests/support/stream_files.h"

namespace {

// Runs the server binary with a generated calibration of probe 1 and an empty bus file, and drives
// it through one SCPI client. A virtual unit is connected and given a list of 64 triples before a
// stream of 1000 samples is started. The test polls the stream's enable state for the end of the
// recording, lets the server exit, and only then reads the save folder. The samples are checked
// against the calibration model and the ramp.
constexpr int kRamp = 64;

// Queries at once, then every 50 ms. The deadline is tested only after a differing reply, so a
// slow query can stretch the wait beyond 20 seconds.
bool wait_for(ferrant::test::ScpiClient& client, const std::string& query,
              const std::string& reply) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (client.query(query) != reply) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

TEST(StreamServer, VirtualUnitRecordsItsLength) {
    ferrant::test::TempDir dirs;
    dirs.write("empty.bus", "");
    const auto cal = dirs.path() / "cal";
    const auto save = dirs.path() / "save";
    std::filesystem::create_directories(save);
    const ferrant::test::CalSetSpec set =
        ferrant::test::default_cal_set(1, ferrant::test::ExtForm::None);
    std::string error;
    ASSERT_TRUE(ferrant::test::write_cal_folder(cal, 1, ferrant::test::make_cal_set(set), &error))
        << error;
    ferrant::test::RunningServer server(
        FERRANT_SERVER_BINARY, "cal_path=" + cal.string() + "\nsave_path=" + save.string() + "\n",
        {}, {"FERRANT_FTDI=sim:" + (dirs.path() / "empty.bus").string()});
    ASSERT_TRUE(server.started) << server.process->stderr_text();
    auto client = server.client();
    ASSERT_TRUE(client->connected());
    std::string ramp = ":VIRTual:LIST ";
    // The triples run from 5000,7,9 to 5063,7,9, so 1000 samples need the list to repeat.
    for (int i = 0; i < kRamp; ++i) ramp += (i > 0 ? "," : "") + std::to_string(5000 + i) + ",7,9";
    ASSERT_TRUE(client->send(":VIRTual:CONnect 7\n"));
    ASSERT_TRUE(client->send(":SYSTem:LASer:ENable 1\n"));
    ASSERT_TRUE(client->send(ramp + "\n"));
    ASSERT_TRUE(wait_for(*client, ":STReam:ENable?", "0")) << server.process->stderr_text();
    ASSERT_TRUE(client->send(":STReam:LENgth 1000;:STReam:ENable 1\n"));
    // A stream that never started would also answer 0 here; the progress of 1000 below rules that
    // out.
    ASSERT_TRUE(wait_for(*client, ":STReam:ENable?", "0"));
    EXPECT_EQ(client->query(":STReam:PROgress?"), "1000");
    EXPECT_EQ(client->query(":SYSTem:ERRor?"), "0,\"No error\"");
    client->send("*EXIT\n");
    EXPECT_EQ(server.process->wait_exit(20000), 0) << server.process->stderr_text();

    const auto bins = ferrant::test::stream_bins(save);
    ASSERT_EQ(bins.size(), 1u);
    ferrant::test::StreamFiles f;
    ASSERT_TRUE(ferrant::test::read_stream_files(bins[0], f));
    EXPECT_EQ(f.samples.size(), 1000u);
    ASSERT_EQ(f.tables.size(), 1u);
    EXPECT_TRUE(ferrant::test::tables_match_model(f, set, 0));
    // Moves X from 5000..5063 down to 0..63.
    for (auto& s : f.samples) s.code[0] = static_cast<uint16_t>(s.code[0] - 5000);
    EXPECT_TRUE(ferrant::test::continues_ramp(f, kRamp, 0));
}

}  // namespace
