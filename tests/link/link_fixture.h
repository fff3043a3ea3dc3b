// A unit record on a simulated bus written to a temporary file, on the fake clock, with
// the clients' error queue ready to be looked at.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ftdi/ftdi.h"
#include "server/link/usb_com.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "server/scpi/command_shared.h"
#include "server/scpi/scpi-def.h"
#include "tests/support/fake_clock.h"

namespace link_test {

class LinkTest : public ::testing::Test {
  protected:
    void SetUp() override { scpi_init_contexts(shared_); }

    void TearDown() override {
        std::string error;
        ferrant::platform::ftdi::select_backend("", &error);
        std::error_code ec;
        if (!file_.empty()) std::filesystem::remove(file_, ec);
    }

    // Makes the bus described by `text` the FTDI bus.
    void bus(std::string_view text) {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        file_ = std::filesystem::path(::testing::TempDir()) /
                (name + "_" + std::to_string(getpid()) + ".bus");
        std::ofstream(file_) << text;
        std::string error;
        ASSERT_TRUE(ferrant::platform::ftdi::select_backend("sim:" + file_.string(), &error))
            << error;
    }

    // A unit record of serial 12345 ("12345A" on the bus), real or virtual.
    vexa_t& make_unit(bool isVirtual = false) {
        unit_ = std::make_unique<vexa_t>();
        unit_->usbSerial = "12345A";
        unit_->serialText = "12345";
        unit_->ciSerial = 12345;
        Vexa_MemInit(*unit_, &debug_, isVirtual);
        return *unit_;
    }

    // A real unit on the bus `text`, its channel open.
    vexa_t& open_unit(std::string_view text) {
        bus(text);
        vexa_t& v = make_unit();
        EXPECT_EQ(Vexa_Open(v), 0);
        return v;
    }

    int64_t elapsed_ms(int64_t since_ns) { return (clock_.now_ns() - since_ns) / 1'000'000; }

    ferrant::test::FakeClock clock_;
    std::atomic<int> debug_{0};
    vexa_list_t list_;
    command_shared_t shared_{list_};
    std::unique_ptr<vexa_t> unit_;
    std::filesystem::path file_;
};

}  // namespace link_test
