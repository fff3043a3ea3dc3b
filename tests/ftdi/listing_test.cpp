// Device counting, the device list and opening by serial number and by index.
#include <cstring>

#include "tests/ftdi/sim_fixture.h"

namespace ferrant::platform::ftdi::test {
namespace {

// Checks channel enumeration and opening on a simulated bus of two units, 200 and then 100, loaded
// afresh before each test. A unit appears as two channels with the suffixes A and B, so positions
// 0 to 3 are 200A, 200B, 100A and 100B. The tests lean on that order both in the list and when
// opening by index. The node helper takes a new snapshot at each call, which lets a test see an
// open channel change its entry.
class Listing : public SimBusTest {
  protected:
    void SetUp() override { load("unit 200\nunit 100\n"); }

    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes() {
        uint32_t n = 0;
        EXPECT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
        // The count from the create call sizes the buffer. The second call then reports how many
        // nodes it filled, and the list is cut to that.
        std::vector<FT_DEVICE_LIST_INFO_NODE> list(n);
        EXPECT_EQ(FT_GetDeviceInfoList(list.data(), &n), FT_OK);
        list.resize(n);
        return list;
    }
};

TEST_F(Listing, EveryBridgeGivesTwoChannelsInBusOrder) {
    uint32_t n = 0;
    ASSERT_EQ(FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(n, 4u);
    std::vector<FT_DEVICE_LIST_INFO_NODE> list = nodes();
    ASSERT_EQ(list.size(), 4u);
    const char* serials[] = {"200A", "200B", "100A", "100B"};
    const char* descriptions[] = {"Vexa 1.2 A", "Vexa 1.2 B", "Vexa 1.2 A", "Vexa 1.2 B"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(list[i].SerialNumber, serials[i]);
        EXPECT_STREQ(list[i].Description, descriptions[i]);
        EXPECT_EQ(list[i].Type, FT_DEVICE_2232H);
        EXPECT_EQ(list[i].Flags, FT_FLAGS_HISPEED);
        EXPECT_EQ(list[i].ftHandle, nullptr);
    }
    // The count goes in as the room in the array and comes back as the number of nodes written.
    // With room for one of the four channels, the zeroed second node must stay untouched.
    uint32_t room = 1;
    FT_DEVICE_LIST_INFO_NODE one[2] = {};
    ASSERT_EQ(FT_GetDeviceInfoList(one, &room), FT_OK);
    EXPECT_EQ(room, 1u);
    EXPECT_EQ(one[1].SerialNumber[0], 0);
}

TEST_F(Listing, OpensBySerialAndByIndex) {
    FT_HANDLE a = nullptr;
    ASSERT_EQ(FT_OpenEx("100A", FT_OPEN_BY_SERIAL_NUMBER, &a), FT_OK);
    FT_DEVICE type = 0;
    char serial[kSerialLength];
    char description[kDescriptionLength];
    ASSERT_EQ(FT_GetDeviceInfo(a, &type, nullptr, serial, description, nullptr), FT_OK);
    EXPECT_STREQ(serial, "100A");
    EXPECT_STREQ(description, "Vexa 1.2 A");
    EXPECT_EQ(type, FT_DEVICE_2232H);

    // An open channel refuses a second open. The serial must match in full, so the unit number 100
    // without its channel letter finds nothing, and an unsupported flag is refused even though
    // 100B exists.
    FT_HANDLE again = nullptr;
    EXPECT_EQ(FT_OpenEx("100A", FT_OPEN_BY_SERIAL_NUMBER, &again), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(FT_OpenEx("100", FT_OPEN_BY_SERIAL_NUMBER, &again), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_OpenEx("100B", 2, &again), FT_INVALID_PARAMETER);

    std::vector<FT_DEVICE_LIST_INFO_NODE> list = nodes();
    // 100A is the third channel on the bus, hence index 2, and its node now carries the open flag
    // and the live handle.
    EXPECT_EQ(list[2].Flags, FT_FLAGS_HISPEED | FT_FLAGS_OPENED);
    EXPECT_EQ(list[2].ftHandle, a);

    FT_HANDLE b = nullptr;
    ASSERT_EQ(FT_Open(1, &b), FT_OK);
    ASSERT_EQ(FT_GetDeviceInfo(b, nullptr, nullptr, serial, nullptr, nullptr), FT_OK);
    EXPECT_STREQ(serial, "200B");
    // Valid indexes are 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(FT_Open(4, &again), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_Open(-1, &again), FT_DEVICE_NOT_FOUND);

    EXPECT_EQ(FT_Close(a), FT_OK);
    EXPECT_EQ(FT_Close(b), FT_OK);
}

TEST_F(Listing, ClosedAndForeignHandlesAreRefused) {
    FT_HANDLE a = nullptr;
    ASSERT_EQ(FT_OpenEx("200A", FT_OPEN_BY_SERIAL_NUMBER, &a), FT_OK);
    ASSERT_EQ(FT_Close(a), FT_OK);
    uint8_t byte = 0;
    uint32_t n = 0;
    EXPECT_EQ(FT_Read(a, &byte, 1, &n), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Close(a), FT_INVALID_HANDLE);
    FT_HANDLE reopened = nullptr;
    ASSERT_EQ(FT_OpenEx("200A", FT_OPEN_BY_SERIAL_NUMBER, &reopened), FT_OK);
    // A reopened channel must get a new handle value, otherwise the stale handle would reach the
    // new session.
    EXPECT_NE(reopened, a);
    EXPECT_EQ(FT_Write(a, &byte, 1, &n), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Read(nullptr, &byte, 1, &n), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_SetTimeouts(reinterpret_cast<FT_HANDLE>(uintptr_t{0xFFFFFFFF}), 1, 1),
              FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Close(reopened), FT_OK);
}

}  // namespace
}  // namespace ferrant::platform::ftdi::test
