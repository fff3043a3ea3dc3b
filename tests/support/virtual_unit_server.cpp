// Starting the server with an empty simulated bus and connecting its virtual unit.
#include "tests/support/virtual_unit_server.h"

namespace ferrant::test {

// Brings up the server, a client and the virtual unit in that order, stopping at the first step
// that fails. A failure leaves later members null instead of throwing, so a test must check
// ready() before it uses client(), process() or port(), which dereference them.
VirtualUnitServer::VirtualUnitServer(const std::string& binary, const VirtualUnitOptions& options)
    : unit_(options.unit), unitWanted_(options.connect) {
    files_.write("empty.bus", "");
    if (options.calibrated &&
        !write_cal_folder(cal_folder(), cal_set.serial, make_cal_set(cal_set), &error_))
        return;
    const std::string ini = options.calibrated ? "cal_path=" + cal_folder().string() + "\n" : "";
    server_ = std::make_unique<RunningServer>(
        binary, ini, std::vector<std::string>{},
        std::vector<std::string>{"FERRANT_FTDI=sim:" + (files_.path() / "empty.bus").string()});
    if (!server_->started) return;
    client_ = server_->client();
    if (options.connect) connect_unit();
}

::testing::AssertionResult VirtualUnitServer::ready() const {
    // Only a failed calibration write returns before server_ is created, so a null pointer
    // identifies that case. The checks follow the constructor's order and name the first step that
    // failed.
    if (!server_) return ::testing::AssertionFailure() << "calibration set: " << error_;
    if (!server_->started)
        return ::testing::AssertionFailure() << "the server did not start\n"
                                             << server_->process->stderr_text();
    if (!client_->connected()) return ::testing::AssertionFailure() << "no client connection";
    if (unitWanted_ && !unitConnected_)
        return ::testing::AssertionFailure() << "could not send :VIRTual:CONnect";
    return ::testing::AssertionSuccess();
}

bool VirtualUnitServer::connect_unit() {
    // The flag records that the command was sent, not that the server has connected the unit.
    unitConnected_ = client_ && client_->send(":VIRTual:CONnect " + std::to_string(unit_) + "\n");
    return unitConnected_;
}

bool VirtualUnitServer::laser_on(int timeout_ms) {
    if (!client_ || !client_->send(":SYSTem:LASer:ENable 1\n")) return false;
    const auto measuring = [](const std::optional<std::string>& r) {
        // The reply counts as a measurement only when it holds exactly four numbers; anything else
        // keeps the query repeating until the time-out.
        return reply_numbers(r).size() == 4;
    };
    return measuring(client_->query_until(":MEASure:Efield:ALL?", measuring, timeout_ms));
}

std::optional<int> VirtualUnitServer::exit() {
    if (!client_) return std::nullopt;
    client_->send("*EXIT\n");
    // The result is empty when the server is still running after 20 seconds, as well as when there
    // was no client.
    return server_->process->wait_exit(20000);
}

}  // namespace ferrant::test
