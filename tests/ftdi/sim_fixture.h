// A test fixture that puts a simulated bus described by text behind the D2XX calls,
// on a fake clock, with small helpers to talk to a channel.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ftdi/ftdi.h"
#include "platform/ftdi/sim/sim_bus.h"
#include "tests/support/fake_clock.h"

namespace ferrant::platform::ftdi::test {

class SimBusTest : public ::testing::Test {
  protected:
    void load(std::string_view text) {
        std::string error;
        bus_ = sim::install(text, &error);
        ASSERT_TRUE(bus_) << error;
    }

    void TearDown() override {
        std::string error;
        select_backend("", &error);
    }

    // Opens a channel by serial with 1 s time-outs in `mode`.
    FT_HANDLE open(const char* serial, uint8_t mode) {
        FT_HANDLE h = nullptr;
        EXPECT_EQ(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK) << serial;
        EXPECT_EQ(FT_SetTimeouts(h, 1000, 1000), FT_OK);
        EXPECT_EQ(FT_SetBitMode(h, 0xFF, mode), FT_OK);
        return h;
    }

    static void send(FT_HANDLE h, const std::vector<uint8_t>& bytes) {
        uint32_t written = 0;
        ASSERT_EQ(FT_Write(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &written), FT_OK);
        ASSERT_EQ(written, bytes.size());
    }

    static std::vector<uint8_t> receive(FT_HANDLE h, size_t n) {
        std::vector<uint8_t> out(n);
        uint32_t got = 0;
        EXPECT_EQ(FT_Read(h, out.data(), static_cast<uint32_t>(n), &got), FT_OK);
        out.resize(got);
        return out;
    }

    sim::UnitState state(std::string_view serial) const {
        std::optional<sim::UnitState> s = bus_->inspect(serial);
        EXPECT_TRUE(s) << serial;
        return s.value_or(sim::UnitState{});
    }

    ferrant::test::FakeClock clock_;
    std::shared_ptr<sim::Bus> bus_;
};

}  // namespace ferrant::platform::ftdi::test
