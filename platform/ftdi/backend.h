// The seam between the D2XX operations and the backends: each backend is a table of
// operations plus its own state, which the operations receive as `self`. The front end
// checks arguments and null handles before it calls a table entry.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/ftdi/ftdi.h"

namespace ferrant::platform::ftdi {

// What FT_GetDeviceInfo reports of an open channel.
struct DeviceInfo {
    FT_DEVICE type = FT_DEVICE_UNKNOWN;
    uint32_t id = 0;
    std::string serial;
    std::string description;
};

struct BackendOps {
    FT_STATUS (*list_devices)(void* self, uint32_t* count);
    FT_STATUS (*create_device_info_list)(void* self, uint32_t* count);
    FT_STATUS (*get_device_info_list)(void* self, FT_DEVICE_LIST_INFO_NODE* nodes, uint32_t* count);
    FT_STATUS (*open_by_serial)(void* self, std::string_view serial, FT_HANDLE* handle);
    FT_STATUS (*open_by_index)(void* self, int index, FT_HANDLE* handle);
    FT_STATUS (*get_device_info)(void* self, FT_HANDLE handle, DeviceInfo* info);
    FT_STATUS (*set_timeouts)(void* self, FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms);
    FT_STATUS (*get_bit_mode)(void* self, FT_HANDLE handle, uint8_t* mode);
    FT_STATUS (*set_bit_mode)(void* self, FT_HANDLE handle, uint8_t mask, uint8_t mode);
    FT_STATUS (*set_latency_timer)(void* self, FT_HANDLE handle, uint8_t ms);
    FT_STATUS (*purge)(void* self, FT_HANDLE handle, uint32_t mask);
    FT_STATUS(*write)
    (void* self, FT_HANDLE handle, std::span<const uint8_t> data, uint32_t* written);
    FT_STATUS (*read)(void* self, FT_HANDLE handle, std::span<uint8_t> data, uint32_t* received);
    FT_STATUS (*reset_device)(void* self, FT_HANDLE handle);
    FT_STATUS (*close)(void* self, FT_HANDLE handle);
};

struct Backend {
    const BackendOps* ops = nullptr;
    std::shared_ptr<void> self;
};

// Builds the backend that a connection name stands for ("libftdi", "sim:FILE", "" for
// the empty bus). The factory; it alone reads FERRANT_FTDI, in default_backend.
bool make_backend(std::string_view name, Backend* out, std::string* error);
Backend default_backend();

// Copies `text` into a fixed node field of `size` bytes, cut to fit, zero-filled.
void copy_field(char* field, size_t size, std::string_view text);

// Replaces the backend behind the operations.
void install_backend(Backend backend);

}  // namespace ferrant::platform::ftdi
