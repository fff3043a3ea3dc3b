// The set-up of the end-to-end tests that measure without hardware: the server program
// on an empty simulated bus, a client, and a virtual unit that the client connects and
// addresses; on request with the model calibration set of the virtual probe (serial 1)
// in the server's calibration folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/cal_set.h"
#include "tests/support/running_server.h"
#include "tests/support/scpi_client.h"
#include "tests/support/server_process.h"

namespace ferrant::test {

struct VirtualUnitOptions {
    int unit = 7;             // the unit's CI serial
    bool connect = true;      // false: the test connects it with connect_unit()
    bool calibrated = false;  // write the model calibration set of probe 1
};

class VirtualUnitServer {
  public:
    // Starts a copy of the server program `binary`.
    explicit VirtualUnitServer(const std::string& binary, const VirtualUnitOptions& options = {});
    VirtualUnitServer(const VirtualUnitServer&) = delete;
    VirtualUnitServer& operator=(const VirtualUnitServer&) = delete;

    // Success when the server listens, the client is connected and the unit was asked
    // for; otherwise what failed, with the server's log.
    ::testing::AssertionResult ready() const;
    // Sends ":VIRTual:CONnect <unit>".
    bool connect_unit();
    // Switches the unit's laser on and waits until :MEASure:Efield:ALL? answers four
    // numbers; whether it did within `timeout_ms`.
    bool laser_on(int timeout_ms = 15000);
    // Sends "*EXIT" and waits for the end; the exit code.
    std::optional<int> exit();

    ScpiClient& client() { return *client_; }
    ServerProcess& process() { return *server_->process; }
    uint16_t port() const { return server_->port; }
    // The calibration folder the server reads when calibrated.
    std::filesystem::path cal_folder() const { return files_.path() / "cal"; }
    // The calibration set written when calibrated.
    const CalSetSpec cal_set = default_cal_set(1, ExtForm::None);

  private:
    int unit_;
    TempDir files_;  // the bus file and the calibration folder
    std::string error_;
    std::unique_ptr<RunningServer> server_;
    std::unique_ptr<ScpiClient> client_;
    bool unitConnected_ = false;
    bool unitWanted_;
};

}  // namespace ferrant::test
