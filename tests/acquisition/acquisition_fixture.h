// A unit list on a simulated bus and the fake clock, with the clients' error queue
// ready to be looked at, a save folder of its own, and the units closed at the end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ftdi/ftdi.h"
#include "platform/ftdi/sim/sim_bus.h"
#include "scpi/scpi.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "server/scpi/command_shared.h"
#include "server/scpi/list_access.h"
#include "server/scpi/scpi-def.h"
#include "tests/support/fake_clock.h"
#include "tests/support/server_process.h"

namespace acquisition_test {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

class AcquisitionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        init_tcp_com_VexaList_structure(&list_);
        scpi_init_contexts(shared_);
        list_.savePath = dir_.path().string();
        list_.iniPath = (dir_.path() / "Ferrant_1.2.ini").string();
        list_.fwRevision = 10520;
    }

    void TearDown() override {
        {
            std::lock_guard lock(list_.listLock);
            VexaCloseAll(list_);
        }
        std::string error;
        ferrant::platform::ftdi::select_backend("", &error);
        init_tcp_com_VexaList_structure(nullptr);
    }

    // Makes the bus described by `text` the FTDI bus.
    void bus(std::string_view text) {
        std::string error;
        bus_ = ferrant::platform::ftdi::sim::install(text, &error);
        ASSERT_TRUE(bus_) << error;
    }

    // Main's removal step: stopped units off the list under listLock, closed after it.
    void close_exited() {
        std::vector<std::unique_ptr<vexa_t>> taken;
        {
            std::lock_guard lock(list_.listLock);
            taken = VexaTakeExited(list_);
        }
        VexaCloseTaken(taken);
    }

    // A unit record as discovery makes it for serial `serial` (channel "<serial>A").
    static std::unique_ptr<vexa_t> record(int serial) {
        auto unit = std::make_unique<vexa_t>();
        unit->ciSerial = serial;
        unit->serialText = std::to_string(serial);
        unit->usbSerial = unit->serialText + "A";
        unit->description = "Vexa 1.2 A";
        return unit;
    }

    // Waits in real time (bounded) until `done` holds.
    template <class F>
    static bool eventually(F done, int timeout_ms = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // The entries queued for the TCP clients, oldest first, as "code,text" lines.
    static std::string client_events() {
        std::string out;
        while (scpi::ErrorCount(scpi_context) > 0) {
            const scpi::ErrorEntry e = scpi::ErrorPop(scpi_context);
            out += std::to_string(e.code) + "," + std::string(e.info) + "\n";
        }
        return out;
    }

    // How often `what` occurs in `text`.
    static size_t count_of(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    void write_ini(const std::string& text) const { std::ofstream(list_.iniPath) << text; }

    ferrant::test::FakeClock clock_;
    ferrant::test::TempDir dir_;
    vexa_list_t list_;
    command_shared_t shared_{list_};
    std::shared_ptr<ferrant::platform::ftdi::sim::Bus> bus_;
};

}  // namespace acquisition_test
