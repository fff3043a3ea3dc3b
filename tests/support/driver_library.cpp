// Loading a driver library with dlopen.
#include "tests/support/driver_library.h"

#include <dlfcn.h>

namespace ferrant::test {

// Loads the library on construction and keeps the dlerror text of a failure for loaded() to report
// later. Without a handle, symbol() yields null and the destructor closes nothing.
DriverLibrary::DriverLibrary(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) error_ = dlerror();
}

DriverLibrary::~DriverLibrary() {
    if (handle_) dlclose(handle_);
}

::testing::AssertionResult DriverLibrary::loaded() const {
    if (handle_) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << error_;
}

void* DriverLibrary::symbol(const char* name) const {
    return handle_ ? dlsym(handle_, name) : nullptr;
}

}  // namespace ferrant::test
