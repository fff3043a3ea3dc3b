// The simulated USB bus: two-channel bridges, each a Vexa unit on channel A
// (vexa_unit.h) and an MPSSE JTAG port to its FPGA on channel B (mpsse.h, fpga.h).
// Unit serial N gives the nodes "NA" "Vexa 1.2 A" and "NB" "Vexa 1.2 B", in file
// order. Read time-outs run on the process clock (platform/os/clock.h), so under a fake
// clock they cost no time.
//
// A transfer is one FT_Read or FT_Write on either channel of a unit; the faults of
// bus_config.h start after their count of transfers. An unplugged unit leaves the
// list, and its open handles fail with FT_IO_ERROR until closed; plugged back, it
// keeps its registers and FPGA and must be opened again.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ftdi/backend.h"
#include "platform/ftdi/sim/bus_config.h"
#include "platform/ftdi/sim/fpga.h"

namespace ferrant::platform::ftdi::sim {

struct Unit;

// A unit as a test may look at it.
struct UnitState {
    bool plugged = false;
    uint64_t transfers = 0;
    std::array<uint8_t, 128> registers{};
    TapState tap = TapState::Reset;
    uint8_t instruction = 0;
    uint8_t fpga_status = 0;
    uint8_t mpsse_low_value = 0;
    uint8_t mpsse_low_direction = 0;
    uint16_t mpsse_divisor = 0;
};

class Bus {
  public:
    explicit Bus(const BusConfig& config);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Unplugs or plugs back the unit with serial `serial` ("12345"); false if none.
    bool set_plugged(std::string_view serial, bool plugged);
    std::optional<UnitState> inspect(std::string_view serial) const;

    // The D2XX operations of this bus, reached through the backend table.
    FT_STATUS list_devices(uint32_t* count);
    FT_STATUS create_device_info_list(uint32_t* count);
    FT_STATUS get_device_info_list(FT_DEVICE_LIST_INFO_NODE* nodes, uint32_t* count);
    FT_STATUS open_by_serial(std::string_view serial, FT_HANDLE* handle);
    FT_STATUS open_by_index(int index, FT_HANDLE* handle);
    FT_STATUS get_device_info(FT_HANDLE handle, DeviceInfo* info);
    FT_STATUS set_timeouts(FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms);
    FT_STATUS get_bit_mode(FT_HANDLE handle, uint8_t* mode);
    FT_STATUS set_bit_mode(FT_HANDLE handle, uint8_t mask, uint8_t mode);
    FT_STATUS set_latency_timer(FT_HANDLE handle, uint8_t ms);
    FT_STATUS purge(FT_HANDLE handle, uint32_t mask);
    FT_STATUS write(FT_HANDLE handle, std::span<const uint8_t> data, uint32_t* written);
    FT_STATUS read(FT_HANDLE handle, std::span<uint8_t> data, uint32_t* received);
    FT_STATUS reset_device(FT_HANDLE handle);
    FT_STATUS close(FT_HANDLE handle);

  private:
    Unit* find(std::string_view serial) const;
    Unit* locate(FT_HANDLE handle, int* channel) const;
    FT_STATUS open(size_t index, int channel, FT_HANDLE* handle);
    template <class F>
    FT_STATUS with_channel(FT_HANDLE handle, F&& f);

    std::vector<std::unique_ptr<Unit>> units_;
    std::mutex list_mutex_;
    std::vector<FT_DEVICE_LIST_INFO_NODE> snapshot_;
    std::atomic<uint64_t> next_open_{1};
};

Backend make_backend(std::shared_ptr<Bus> bus);
// The "sim:FILE" connection: a bus described by the file at `path`.
bool open_backend(std::string_view path, Backend* out, std::string* error);
// Makes `bus` the process's FTDI bus, for tests that keep it to steer and inspect.
void install(std::shared_ptr<Bus> bus);
// The same for a bus described by `text`; null (and the reason) when it does not parse.
std::shared_ptr<Bus> install(std::string_view text, std::string* error);

}  // namespace ferrant::platform::ftdi::sim
