// The libftdi backend without hardware: it starts, lists what is there (nothing on a
// machine without bridges) and refuses a serial number nobody has.
#include <gtest/gtest.h>

#include "platform/ftdi/ftdi.h"

namespace ferrant::platform::ftdi {
namespace {

TEST(Libftdi, ListsAndRefusesUnknownSerials) {
    std::string error;
    if (!select_backend("libftdi", &error)) GTEST_SKIP() << error;
    uint32_t listed = 0;
    FT_STATUS st = FT_ListDevices(&listed, nullptr, FT_LIST_NUMBER_ONLY);
    if (st == FT_OK) {
        uint32_t nodes = 0;
        EXPECT_EQ(FT_CreateDeviceInfoList(&nodes), FT_OK);
        EXPECT_EQ(nodes, listed);
    } else {
        EXPECT_EQ(st, FT_IO_ERROR);
    }
    FT_HANDLE h = nullptr;
    EXPECT_NE(FT_OpenEx("no-such-unitA", FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
    EXPECT_EQ(h, nullptr);
    uint8_t byte = 0;
    uint32_t n = 0;
    EXPECT_EQ(FT_Read(reinterpret_cast<FT_HANDLE>(uintptr_t{42}), &byte, 1, &n), FT_INVALID_HANDLE);
    ASSERT_TRUE(select_backend("", &error));
}

}  // namespace
}  // namespace ferrant::platform::ftdi
