// The FTDI D2XX operations the server uses to reach the units' two-channel USB bridges,
// declared here with the D2XX names and results. A backend stands behind them, chosen
// once by connection name: "libftdi" (real hardware) or "sim:FILE" (a simulated bus).
// Every operation returns FT_OK (0) on success; any other status is a failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrant::platform::ftdi {

using FT_STATUS = uint32_t;
using FT_HANDLE = void*;
using FT_DEVICE = uint32_t;

inline constexpr FT_STATUS FT_OK = 0;
inline constexpr FT_STATUS FT_INVALID_HANDLE = 1;
inline constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
inline constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
inline constexpr FT_STATUS FT_IO_ERROR = 4;
inline constexpr FT_STATUS FT_INVALID_PARAMETER = 6;
inline constexpr FT_STATUS FT_OTHER_ERROR = 18;

// FT_ListDevices: only the number of devices is offered.
inline constexpr uint32_t FT_LIST_NUMBER_ONLY = 0x80000000;
// FT_OpenEx: only opening by serial number is offered.
inline constexpr uint32_t FT_OPEN_BY_SERIAL_NUMBER = 1;

inline constexpr uint8_t FT_BITMODE_RESET = 0x00;
inline constexpr uint8_t FT_BITMODE_MPSSE = 0x02;
inline constexpr uint8_t FT_BITMODE_SYNC_FIFO = 0x40;

inline constexpr uint32_t FT_PURGE_RX = 1;
inline constexpr uint32_t FT_PURGE_TX = 2;

// Device-list node flags and device types.
inline constexpr uint32_t FT_FLAGS_OPENED = 1;
inline constexpr uint32_t FT_FLAGS_HISPEED = 2;
inline constexpr FT_DEVICE FT_DEVICE_232BM = 0;
inline constexpr FT_DEVICE FT_DEVICE_UNKNOWN = 3;
inline constexpr FT_DEVICE FT_DEVICE_2232C = 4;
inline constexpr FT_DEVICE FT_DEVICE_232R = 5;
inline constexpr FT_DEVICE FT_DEVICE_2232H = 6;
inline constexpr FT_DEVICE FT_DEVICE_4232H = 7;
inline constexpr FT_DEVICE FT_DEVICE_232H = 8;

inline constexpr size_t kSerialLength = 16;       // with the terminating zero
inline constexpr size_t kDescriptionLength = 64;  // with the terminating zero

// One channel of a bridge; a two-channel bridge gives two nodes, "... A" and "... B".
struct FT_DEVICE_LIST_INFO_NODE {
    uint32_t Flags;
    FT_DEVICE Type;
    uint32_t ID;  // vendor id << 16 | product id
    uint32_t LocId;
    char SerialNumber[kSerialLength];
    char Description[kDescriptionLength];
    FT_HANDLE ftHandle;  // the handle while this process has the channel open
};

// Number of channels on the bus; `flags` must be FT_LIST_NUMBER_ONLY, `unused` null.
FT_STATUS FT_ListDevices(uint32_t* count, void* unused, uint32_t flags);
// Takes a snapshot of the bus for FT_GetDeviceInfoList and gives its node count.
FT_STATUS FT_CreateDeviceInfoList(uint32_t* count);
// Copies up to *count nodes of the last snapshot (in bus order) and sets *count to the
// number copied. A node's position is its index for FT_Open.
FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* nodes, uint32_t* count);
// Opens the channel whose serial number is `serial` ("12345A").
FT_STATUS FT_OpenEx(const char* serial, uint32_t flags, FT_HANDLE* handle);
// Opens the channel at `index` in bus order.
FT_STATUS FT_Open(int index, FT_HANDLE* handle);
// Type, id, serial number (16 bytes) and description (64 bytes) of an open channel;
// any of the outputs may be null, `unused` is ignored.
FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, FT_DEVICE* type, uint32_t* id, char* serial,
                           char* description, void* unused);
// A channel opens with a read time-out of 0: a read returns at once with what has
// come. With a read time-out, FT_Read waits up to that long for the bytes asked for and
// then returns FT_OK with fewer. A write gives up after the write time-out.
FT_STATUS FT_SetTimeouts(FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms);
FT_STATUS FT_GetBitMode(FT_HANDLE handle, uint8_t* mode);
FT_STATUS FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode);
FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, uint8_t ms);
// Empties the receive (FT_PURGE_RX) and/or transmit (FT_PURGE_TX) buffers.
FT_STATUS FT_Purge(FT_HANDLE handle, uint32_t mask);
FT_STATUS FT_Write(FT_HANDLE handle, const void* data, uint32_t length, uint32_t* written);
FT_STATUS FT_Read(FT_HANDLE handle, void* data, uint32_t length, uint32_t* received);
FT_STATUS FT_ResetDevice(FT_HANDLE handle);
FT_STATUS FT_Close(FT_HANDLE handle);

// The backend is chosen on the first operation from the environment variable
// FERRANT_FTDI: "libftdi" (the default when built with libftdi1) or "sim:FILE". Without
// libftdi1 and without the variable the bus is empty; a value that cannot be used is
// reported on standard error and leaves the bus empty.
//
// select_backend replaces the backend in-process by the same names ("" is the empty
// bus), for tests and tools. On failure it returns false with the reason in `error`
// and keeps the backend it had. Handles of the replaced backend become invalid.
bool select_backend(std::string_view name, std::string* error);

}  // namespace ferrant::platform::ftdi
