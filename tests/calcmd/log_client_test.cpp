// The measurement log through the server program: the client that switched it on gets
// a line per field-strength query, its other clients none; the flag belongs to the
// connection; a mode outside 0 and 3 draws a warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/calcmd/log_files.h"
#include "tests/calibration/cal_fixture.h"
#include "tests/support/virtual_unit_server.h"

namespace {

namespace fs = std::filesystem;
using calcmd_test::file_lines;
using calcmd_test::log_files;
using ferrant::test::fields_of;
using ferrant::test::reply_numbers;

// Starts a calibrated server with a virtual unit and talks to it over two connections, a and b,
// that measure on the same unit. Client a first waits for a field value; then it switches logging
// on, and queries of both clients follow before the file is read. The log lies in the folder of
// the server binary, so it is looked for there. The steps build on each other: the later line
// counts include the lines written before.
TEST(MeasurementLog, OnlyForTheClientThatSwitchedItOn) {
    ferrant::test::VirtualUnitServer server(FERRANT_SERVER_BINARY, {.calibrated = true});
    ASSERT_TRUE(server.ready());
    ferrant::test::ScpiClient& a = server.client();
    ASSERT_TRUE(a.send(":VIRTual:CW 4500,4700,4900\n:VIRTual:ACCeleration 0.5,0.25,-1\n"));
    ASSERT_TRUE(a.send(":SYSTem:LASer:ENable 1\n"));
    // Polls until the reply holds exactly one number, since a query just after the laser is
    // enabled may not have a value yet.
    ASSERT_EQ(reply_numbers(a.query_until(
                                ":MEASure:Efield:X?",
                                [](const auto& r) { return reply_numbers(r).size() == 1; }, 15000))
                  .size(),
              1u)
        << server.process().stderr_text();
    const fs::path save = server.process().program().parent_path();
    EXPECT_TRUE(log_files(save).empty());

    ferrant::test::ScpiClient b;
    ASSERT_TRUE(b.connect(server.port()));
    // The flag is set earlier in the same message as the query, so this X query already gives the
    // first line.
    EXPECT_TRUE(reply_numbers(a.query(":CAL:LOG 1;:MEAS:E:X?")).size() == 1);
    for (const char* q : {":MEAS:E:Y?", ":MEAS:E:Z?", ":MEAS:E:MAG?", ":MEAS:E:ALL?"}) a.query(q);
    EXPECT_EQ(a.query(":CAL:LOG?"), "1");
    EXPECT_EQ(b.query(":CAL:LOG?"), "0");
    b.query(":MEAS:E:X?");
    b.query(":MEAS:E:ALL?");
    // Not a field-strength query: it must add no line, and its answer is kept for the ACCy check
    // below.
    const std::optional<std::string> accY = a.query(":MEAS:ACC:Y?");

    const std::vector<fs::path> found = log_files(save);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].filename().string().rfind("extCalLog_1_", 0), 0u);
    const std::vector<std::string> text = file_lines(found[0]);
    // The header plus a's X, Y, Z, MAG and ALL queries; a line from b would make it more than 6.
    ASSERT_EQ(text.size(), 6u);
    EXPECT_EQ(text[0],
              "#RSSIx\tRSSIy\tRSSIz\tT\tf\tEx\tEy\tEz\tEmag\tSerNo CI\tSerNo FP\tMode\tFW "
              "CI\tFW Server\tt\tcal:ext\tfLPE\tACCx\tACCy\tACCz\txyzma");
    std::string letters;
    for (size_t i = 1; i < text.size(); ++i) {
        const std::vector<std::string> f = fields_of(text[i]);
        ASSERT_EQ(f.size(), 21u) << text[i];
        EXPECT_EQ(f[4], "100000000.000");
        EXPECT_EQ(f[9], "7");
        EXPECT_EQ(f[10], "1");
        EXPECT_EQ(f[13], "10520");
        letters += f[20];
    }
    EXPECT_EQ(letters, "xyzma");
    // The probe's second sensor axis negated, as the acceleration query answers it.
    ASSERT_TRUE(accY);
    EXPECT_NEAR(std::stod(fields_of(text.back())[18]), std::stod(*accY), 2e-3);

    // Switched off, the client writes no more lines.
    a.query(":CAL:LOG 0;:MEAS:E:X?");
    EXPECT_EQ(file_lines(found[0]).size(), 6u);

    ASSERT_TRUE(a.send(":SYSTem:MODe 1\n:CAL:LOG 1\n"));
    EXPECT_TRUE(server.process().wait_stderr(
        "ATTENTION: EXTERNAL CALIBRAITON ONLY ALLOWED FOR MODUS 0 OR MODUS 3, CURRENT MODE: 1!\n"));
    // The warning does not refuse the command: the flag is set in mode 1 as well.
    EXPECT_EQ(a.query(":CAL:LOG?"), "1");
    EXPECT_EQ(server.exit(), 0) << server.process().stderr_text();
}

}  // namespace
