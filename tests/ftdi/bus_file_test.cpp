// The simulated bus file and the choice of backend by connection name.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ftdi/backend.h"
#include "platform/ftdi/ftdi.h"
#include "platform/ftdi/sim/bus_config.h"

namespace ferrant::platform::ftdi {
namespace {

TEST(BusFile, ExampleFileDescribesItsUnits) {
    std::string error;
    std::optional<sim::BusConfig> bus = sim::load_bus_file(FERRANT_FTDI_EXAMPLE_BUS, &error);
    ASSERT_TRUE(bus) << error;
    ASSERT_EQ(bus->units.size(), 2u);
    const sim::UnitConfig& a = bus->units[0];
    EXPECT_EQ(a.serial, "100");
    EXPECT_EQ(a.revision, 10520);
    EXPECT_EQ(a.registers[5], 0x02);
    EXPECT_EQ(a.registers[37], 0x03);
    EXPECT_EQ(a.samples.probe_serial, 1234);
    EXPECT_EQ(a.samples.rssi, (std::array<uint16_t, 3>{1000, 2000, 3000}));
    EXPECT_EQ(a.samples.noise, 16);
    const sim::UnitConfig& b = bus->units[1];
    EXPECT_EQ(b.serial, "200");
    EXPECT_EQ(b.revision, 10519);
    EXPECT_EQ(b.rate, 6'000'000u);
    ASSERT_EQ(b.faults.size(), 1u);
    EXPECT_EQ(b.faults[0].kind, sim::Fault::Kind::MissingAck);
    EXPECT_EQ(b.faults[0].after, 40u);
}

TEST(BusFile, ReadsEveryFaultForm) {
    std::string error;
    // The six lines cover the optional parts of the syntax: a trailing comment, hexadecimal
    // numbers (0x25 is register 37), and faults with and without "after".
    std::optional<sim::BusConfig> bus = sim::parse_bus(
        "unit 7   # comment\n"
        "reg 0x25 0x03\n"
        "fault short-read 5 after 2\n"
        "fault write-fail B\n"
        "fault wrong-serial 8A after 1\n"
        "fault unplug after 9\n",
        &error);
    ASSERT_TRUE(bus) << error;
    const sim::UnitConfig& u = bus->units[0];
    EXPECT_EQ(u.registers[37], 3);
    ASSERT_EQ(u.faults.size(), 4u);
    EXPECT_EQ(u.faults[0].bytes, 5u);
    EXPECT_EQ(u.faults[0].after, 2u);
    // Channels are stored as indexes, so the letter B in the file becomes 1. This fault has no
    // "after" clause, which write-fail accepts; unplug without one is an error.
    EXPECT_EQ(u.faults[1].channel, 1);
    // The wrong serial is kept as text with its channel letter, unlike a unit serial, which may
    // hold decimal digits only.
    EXPECT_EQ(u.faults[2].serial, "8A");
    EXPECT_EQ(u.faults[3].kind, sim::Fault::Kind::Unplug);
    EXPECT_EQ(u.faults[3].after, 9u);
}

// One bad input and the exact message expected for it. GoogleTest finds PrintTo by
// argument-dependent lookup and shows the message for a failing row.
struct BadFile {
    const char* text;
    const char* error;
    friend void PrintTo(const BadFile& row, std::ostream* os) { *os << row.error; }
};

class BusFileErrors : public ::testing::TestWithParam<BadFile> {};

// The whole message is compared, so a change to the parser's wording, quoting or line numbers must
// be made in the rows too.
TEST_P(BusFileErrors, NameTheLineAndTheReason) {
    std::string error;
    EXPECT_FALSE(sim::parse_bus(GetParam().text, &error));
    EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BusFileErrors,
    ::testing::Values(
        BadFile{"revision 1\n", "line 1: \"revision\" before the first unit"},
        BadFile{"unit 12a\n", "line 1: unit serial \"12a\" must be 1 to 14 decimal digits"},
        BadFile{"unit 123456789012345\n",
                "line 1: unit serial \"123456789012345\" must be 1 to 14 decimal digits"},
        BadFile{"unit 1\nunit 1\n", "line 2: unit 1 appears twice"},
        BadFile{"unit 1\nreg 128 0\n", "line 2: \"128\" is not a number from 0 to 127"},
        BadFile{"unit 1\nreg 6 1\n",
                "line 2: registers 6 and 7 hold REVISION: set it with \"revision\""},
        BadFile{"unit 1\nrssi 1 2\n", "line 2: \"rssi\" takes 3 value(s)"},
        BadFile{"unit 1\nprobe-version 8\n", "line 2: \"8\" is not a number from 0 to 7"},
        BadFile{"unit 1\nrevision 0x1G\n", "line 2: \"0x1G\" is not a number from 0 to 65535"},
        BadFile{"unit 1\n\n# note\nfault bogus\n", "line 4: unknown fault \"bogus\""},
        BadFile{"unit 1\nfault unplug\n", "line 2: fault \"unplug\" must end in \"after N\""},
        BadFile{"unit 1\nfault missing-ack after\n",
                "line 2: fault \"missing-ack\": unexpected \"after\""},
        BadFile{"unit 1\nfrobnicate 3\n", "line 2: unknown statement \"frobnicate\""}));

TEST(Backend, ChosenByConnectionName) {
    std::string error;
    EXPECT_FALSE(select_backend("sim:/no/such/file", &error));
    EXPECT_EQ(error, "cannot read the bus file \"/no/such/file\"");
    EXPECT_FALSE(select_backend("usb", &error));
    // Only the start is compared, because the list of known backends goes on after this text.
    EXPECT_TRUE(error.starts_with("unknown FTDI backend \"usb\" (known: \"sim:FILE\"")) << error;

    uint32_t n = 0;
    ASSERT_TRUE(select_backend(std::string("sim:") + FERRANT_FTDI_EXAMPLE_BUS, &error)) << error;
    ASSERT_EQ(FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    // Each channel is listed as a device of its own, so the two units of the example file give 4.
    EXPECT_EQ(n, 4u);
    ASSERT_TRUE(select_backend("", &error));
    ASSERT_EQ(FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    // The count drops from 4 to 0, which shows that a later selection replaces the backend chosen
    // before it.
    EXPECT_EQ(n, 0u);
}

// The default backend comes from FERRANT_FTDI; an unusable value leaves the bus empty.
TEST(Backend, DefaultFollowsTheEnvironment) {
    struct Row {
        std::string value;
        uint32_t devices;
    };
    for (const Row& row :
         {Row{std::string("sim:") + FERRANT_FTDI_EXAMPLE_BUS, 4}, Row{"sim:/no/such/file", 0}}) {
        // The last argument lets setenv overwrite, which the second row needs to replace the value
        // set by the first.
        ASSERT_EQ(setenv("FERRANT_FTDI", row.value.c_str(), 1), 0);
        Backend b = default_backend();
        // 99 matches neither row, so an expected 0 passes only if the call really stores its
        // result.
        uint32_t n = 99;
        EXPECT_EQ(b.ops->list_devices(b.self.get(), &n), FT_OK);
        EXPECT_EQ(n, row.devices) << row.value;
    }
    // The environment belongs to the whole process, so the variable is removed before other tests
    // can read it.
    unsetenv("FERRANT_FTDI");
}

}  // namespace
}  // namespace ferrant::platform::ftdi
