// A German locale (decimal comma) for the scope of a test, built with localedef into a
// temporary folder when the system has none installed.
#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/server_process.h"

namespace ferrant::talvor {

class CommaLocale {
  public:
    CommaLocale() {
        std::string command = "localedef -i de_DE -f UTF-8 " +
                              (dir_.path() / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
        [[maybe_unused]] int status = std::system(command.c_str());
        setenv("LOCPATH", dir_.path().c_str(), 1);
        active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~CommaLocale() {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    // False when no such locale could be made; the test then has nothing to show.
    bool active() const { return active_; }

  private:
    test::TempDir dir_;
    bool active_ = false;
};

}  // namespace ferrant::talvor
