// The D2XX operations: argument checks, then a call into the installed backend. The
// backend is chosen on first use; each call holds its own reference to it, so a test
// that replaces the backend never pulls it from under a running call.
#include "platform/ftdi/ftdi.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "platform/ftdi/backend.h"

namespace ferrant::platform::ftdi {
namespace {

// `chosen` is kept apart from the backend itself, so the choice is made once whatever the backend
// turns out to be. It goes from false to true under the exclusive lock and stays true, whether
// current() or install_backend() set it.
struct Slot {
    std::shared_mutex mutex;
    bool chosen = false;
    Backend backend;
};

// A function-local static is built on the first call, with the language making racing threads
// wait, so an operation run from another static initialiser still finds it ready.
Slot& slot() {
    static Slot s;
    return s;
}

// Returns a copy whose reference keeps the backend alive after the lock is gone. Once a backend is
// chosen the shared lock is enough, so operations on different threads do not queue here.
Backend current() {
    Slot& s = slot();
    {
        std::shared_lock lock(s.mutex);
        if (s.chosen) return s.backend;
    }
    // The shared lock has to end first: a shared_mutex cannot be upgraded, and asking for
    // exclusive ownership while still sharing it would hang this thread.
    std::unique_lock lock(s.mutex);
    // Checked again because another thread may have got in between the two locks; otherwise a
    // backend just installed could be overwritten by the default one.
    if (!s.chosen) {
        s.backend = default_backend();
        s.chosen = true;
    }
    return s.backend;
}

}  // namespace

// Cuts the text to size - 1 bytes and zeroes the rest, so the field is terminated and keeps no old
// bytes. `size` must be at least 1. In a 16-byte field "12345A" leaves 10 zeros, and a
// 20-character text keeps its first 15.
void copy_field(char* field, size_t size, std::string_view text) {
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, size - n);
}

void install_backend(Backend backend) {
    Slot& s = slot();
    Backend old;
    {
        std::unique_lock lock(s.mutex);
        old = std::exchange(s.backend, std::move(backend));
        // Needed when this runs before any operation: without it the first current() would put the
        // default in place of the installed backend.
        s.chosen = true;
    }
    // `old` is released here, outside the lock, once no running call holds it.
}

bool select_backend(std::string_view name, std::string* error) {
    Backend b;
    if (!make_backend(name, &b, error)) return false;
    install_backend(std::move(b));
    return true;
}

FT_STATUS FT_ListDevices(uint32_t* count, void* unused, uint32_t flags) {
    if (!count || unused || flags != FT_LIST_NUMBER_ONLY) return FT_INVALID_PARAMETER;
    Backend b = current();
    return b.ops->list_devices(b.self.get(), count);
}

FT_STATUS FT_CreateDeviceInfoList(uint32_t* count) {
    if (!count) return FT_INVALID_PARAMETER;
    Backend b = current();
    return b.ops->create_device_info_list(b.self.get(), count);
}

FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* nodes, uint32_t* count) {
    if (!nodes || !count) return FT_INVALID_PARAMETER;
    Backend b = current();
    return b.ops->get_device_info_list(b.self.get(), nodes, count);
}

FT_STATUS FT_OpenEx(const char* serial, uint32_t flags, FT_HANDLE* handle) {
    if (!serial || !handle || flags != FT_OPEN_BY_SERIAL_NUMBER) return FT_INVALID_PARAMETER;
    *handle = nullptr;
    Backend b = current();
    return b.ops->open_by_serial(b.self.get(), serial, handle);
}

FT_STATUS FT_Open(int index, FT_HANDLE* handle) {
    if (!handle) return FT_INVALID_PARAMETER;
    *handle = nullptr;
    if (index < 0) return FT_DEVICE_NOT_FOUND;
    Backend b = current();
    return b.ops->open_by_index(b.self.get(), index, handle);
}

// The backend fills a local record first, so on failure the caller's outputs stay untouched.
// `serial` and `description` must have room for 16 and 64 bytes, as the whole field is written.
FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, FT_DEVICE* type, uint32_t* id, char* serial,
                           char* description, void*) {
    if (!handle) return FT_INVALID_HANDLE;
    Backend b = current();
    DeviceInfo info;
    FT_STATUS st = b.ops->get_device_info(b.self.get(), handle, &info);
    if (st != FT_OK) return st;
    if (type) *type = info.type;
    if (id) *id = info.id;
    if (serial) copy_field(serial, kSerialLength, info.serial);
    if (description) copy_field(description, kDescriptionLength, info.description);
    return FT_OK;
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms) {
    if (!handle) return FT_INVALID_HANDLE;
    Backend b = current();
    return b.ops->set_timeouts(b.self.get(), handle, read_ms, write_ms);
}

FT_STATUS FT_GetBitMode(FT_HANDLE handle, uint8_t* mode) {
    if (!handle) return FT_INVALID_HANDLE;
    if (!mode) return FT_INVALID_PARAMETER;
    Backend b = current();
    return b.ops->get_bit_mode(b.self.get(), handle, mode);
}

FT_STATUS FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode) {
    if (!handle) return FT_INVALID_HANDLE;
    Backend b = current();
    return b.ops->set_bit_mode(b.self.get(), handle, mask, mode);
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, uint8_t ms) {
    if (!handle) return FT_INVALID_HANDLE;
    if (ms == 0) return FT_INVALID_PARAMETER;
    Backend b = current();
    return b.ops->set_latency_timer(b.self.get(), handle, ms);
}

FT_STATUS FT_Purge(FT_HANDLE handle, uint32_t mask) {
    if (!handle) return FT_INVALID_HANDLE;
    // Any bit other than the two is refused: 3 purges both directions, 4 fails, and 0 passes
    // through as a request to purge nothing.
    if (mask & ~(FT_PURGE_RX | FT_PURGE_TX)) return FT_INVALID_PARAMETER;
    Backend b = current();
    return b.ops->purge(b.self.get(), handle, mask);
}

FT_STATUS FT_Write(FT_HANDLE handle, const void* data, uint32_t length, uint32_t* written) {
    if (!handle) return FT_INVALID_HANDLE;
    // Null data is accepted with a length of 0. `written` is cleared after this check, so it reads
    // 0 if the backend fails without setting it.
    if (!written || (!data && length > 0)) return FT_INVALID_PARAMETER;
    *written = 0;
    Backend b = current();
    return b.ops->write(b.self.get(), handle, {static_cast<const uint8_t*>(data), length}, written);
}

FT_STATUS FT_Read(FT_HANDLE handle, void* data, uint32_t length, uint32_t* received) {
    if (!handle) return FT_INVALID_HANDLE;
    if (!received || (!data && length > 0)) return FT_INVALID_PARAMETER;
    *received = 0;
    Backend b = current();
    return b.ops->read(b.self.get(), handle, {static_cast<uint8_t*>(data), length}, received);
}

FT_STATUS FT_ResetDevice(FT_HANDLE handle) {
    if (!handle) return FT_INVALID_HANDLE;
    Backend b = current();
    return b.ops->reset_device(b.self.get(), handle);
}

FT_STATUS FT_Close(FT_HANDLE handle) {
    if (!handle) return FT_INVALID_HANDLE;
    Backend b = current();
    return b.ops->close(b.self.get(), handle);
}

}  // namespace ferrant::platform::ftdi
