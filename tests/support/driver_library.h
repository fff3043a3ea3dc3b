// A driver library loaded as a suite loads it: dlopen with every symbol bound at once
// and none shared with later libraries, entry points looked up by their exported name,
// and unloaded at the end.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace ferrant::test {

class DriverLibrary {
  public:
    explicit DriverLibrary(const char* path);
    ~DriverLibrary();
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    // Success, or the loader's reason.
    ::testing::AssertionResult loaded() const;

    // Points `entry` at the exported function `name`; fails when the library has none.
    template <typename F>
    ::testing::AssertionResult find(const char* name, F*& entry) const {
        entry = reinterpret_cast<F*>(symbol(name));
        if (entry) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no entry point " << name;
    }

  private:
    void* symbol(const char* name) const;

    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace ferrant::test
