// A fresh registry store and profile folder for a test: a temporary folder named by
// FERRANT_REGISTRY and FERRANT_PROFILE for the test's scope, and message boxes recorded.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/win/message_box.h"
#include "tests/support/server_process.h"

namespace ferrant::test {

class WinStore {
  public:
    WinStore() {
        setenv("FERRANT_REGISTRY", dir_.path().c_str(), 1);
        setenv("FERRANT_PROFILE", dir_.path().c_str(), 1);
        platform::win::record_message_boxes(true);
    }
    ~WinStore() {
        platform::win::record_message_boxes(false);
        unsetenv("FERRANT_REGISTRY");
        unsetenv("FERRANT_PROFILE");
    }
    WinStore(const WinStore&) = delete;
    WinStore& operator=(const WinStore&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }
    // Writes a file of the store: "current_user.ini", "local_machine.ini", "QRN.INI", ...
    void write(const std::string& name, const std::string& text) const { dir_.write(name, text); }

  private:
    TempDir dir_;
};

}  // namespace ferrant::test
