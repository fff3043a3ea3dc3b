// The suite's side of the driver tests: libTalvorProbe.so loaded into a fresh registry
// store (message boxes recorded) with its fourteen entry points, and a scripted link.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/talvor/comm.h"
#include "drivers/talvor/talvor_probe.h"
#include "tests/support/driver_library.h"
#include "tests/support/win_store.h"

namespace ferrant::talvor {

struct DriverEntries {
    decltype(&CHECK_TRIG_STAT_VISA) check_trig_stat_visa = nullptr;
    decltype(&GetNbValues) get_nb_values = nullptr;
    decltype(&GetValue) get_value = nullptr;
    decltype(&LASER_ON) laser_on = nullptr;
    decltype(&LASER_ON_VISA) laser_on_visa = nullptr;
    decltype(&READ) read = nullptr;
    decltype(&READ_X) read_x = nullptr;
    decltype(&READ_Y) read_y = nullptr;
    decltype(&READ_Z) read_z = nullptr;
    decltype(&SEND) send = nullptr;
    decltype(&SET_MODE_VISA) set_mode_visa = nullptr;
    decltype(&SetMainWnd) set_main_wnd = nullptr;
    decltype(&TERMINATE) terminate = nullptr;
    decltype(&TERMINATION_VISA) termination_visa = nullptr;

    // Result value `index` as GetValue gives it; `unset` when it leaves the value.
    double value(int index, double unset = -7.0) const {
        double v = unset;
        get_value(&index, &v);
        return v;
    }
};

// A link of the suite: every write is recorded and each read answers the last command
// through `answer` (empty when none is given).
class FakeLink final : public CComm {
  public:
    explicit FakeLink(std::string address = "127.0.0.1:5025") : address_(std::move(address)) {}

    void Write(const char* command) override {
        ++calls;
        writes.emplace_back(command);
    }
    int ReadRaw(char* buffer, bool, int max) override {
        ++calls;
        std::string reply = answer ? answer(writes.empty() ? "" : writes.back()) : "";
        reply.resize(std::min(reply.size(), size_t(max)));
        std::memcpy(buffer, reply.c_str(), reply.size() + 1);
        return int(reply.size());
    }
    void Slot7() override {}
    void Close() override {
        ++calls;
        ++closes;
    }
    std::string GetAddress() override { return address_; }

    // How often `command` was written.
    int count(const std::string& command) const {
        return int(std::count(writes.begin(), writes.end(), command));
    }

    std::function<std::string(const std::string&)> answer;
    std::vector<std::string> writes;
    int calls = 0;  // Write, Read and Close
    int closes = 0;

  private:
    std::string address_;
};

// Loads the driver after `user` and `machine` (the texts of the current-user and the
// local-machine store, may be empty) were written; the driver is unloaded with the host.
class DriverHost {
  public:
    explicit DriverHost(const std::string& user = "", const std::string& machine = "") {
        if (!user.empty()) store.write("current_user.ini", user);
        if (!machine.empty()) store.write("local_machine.ini", machine);
        library = std::make_unique<test::DriverLibrary>(FERRANT_TALVOR_DRIVER);
    }

    ::testing::AssertionResult load() {
        if (auto r = library->loaded(); !r) return r;
        const test::DriverLibrary& l = *library;
        DriverEntries& e = entries;
        for (auto r :
             {l.find("CHECK_TRIG_STAT_VISA", e.check_trig_stat_visa),
              l.find("GetNbValues", e.get_nb_values), l.find("GetValue", e.get_value),
              l.find("LASER_ON", e.laser_on), l.find("LASER_ON_VISA", e.laser_on_visa),
              l.find("READ", e.read), l.find("READ_X", e.read_x), l.find("READ_Y", e.read_y),
              l.find("READ_Z", e.read_z), l.find("SEND", e.send),
              l.find("SET_MODE_VISA", e.set_mode_visa), l.find("SetMainWnd", e.set_main_wnd),
              l.find("TERMINATE", e.terminate), l.find("TERMINATION_VISA", e.termination_visa)})
            if (!r) return r;
        return ::testing::AssertionSuccess();
    }

    test::WinStore store;
    std::unique_ptr<test::DriverLibrary> library;
    DriverEntries entries;
};

}  // namespace ferrant::talvor
