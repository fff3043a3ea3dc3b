// The clock a test installs is the one a library loaded later binds to: the stand-in
// library carries the process clock, and a host that also links the clock must not end
// up with a second slot that a dlopened driver never sees.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "tests/support/fake_clock.h"

namespace ferrant::platform::os {
namespace {

TEST(SharedClock, ALaterLibraryBindsToTheInstalledClock) {
    test::FakeClock fake;
    // What a driver's reference to the clock resolves to in the global scope.
    auto* bound =
        reinterpret_cast<Clock& (*)()>(dlsym(RTLD_DEFAULT, "_ZN7ferrant8platform2os5clockEv"));
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(&bound(), &fake);
    EXPECT_EQ(&clock(), &fake);
}

}  // namespace
}  // namespace ferrant::platform::os
