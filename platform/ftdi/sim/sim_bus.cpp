// The simulated bus: enumeration, handles, channel settings, fault injection and the
// plumbing from FT_Write/FT_Read to the unit on channel A and the MPSSE port on B.
//
// A handle is a number, never a pointer: the open count, the unit's position and the
// channel. Each open gets a new count, so a stale handle never reaches a reopened
// channel. Every unit has its own lock; the list snapshot has the bus lock, taken
// before a unit's.
#include "platform/ftdi/sim/sim_bus.h"

#include <algorithm>

#include "platform/ftdi/sim/mpsse.h"
#include "platform/ftdi/sim/reply_queue.h"
#include "platform/ftdi/sim/vexa_unit.h"
#include "platform/os/clock.h"

namespace ferrant::platform::ftdi::sim {

// Write time-outs and the latency timer are accepted and have no effect: the
// simulated channels take every byte at once and answer at once.
struct Channel {
    uint64_t open_id = 0;
    uint8_t bit_mode = FT_BITMODE_RESET;
    uint32_t read_timeout_ms = 0;
    ReplyQueue out;
};

struct Unit {
    explicit Unit(const UnitConfig& c) : config(c), vexa(c), fpga(c.revision) {}

    const UnitConfig config;
    mutable std::mutex mutex;
    bool plugged = true;
    bool unplug_spent = false;
    uint64_t transfers = 0;
    std::array<Channel, 2> channels;
    VexaUnit vexa;
    Mpsse mpsse;
    SimFpga fpga;
    std::vector<uint8_t> mpsse_answer;  // scratch for one write on channel B
};

namespace {

constexpr uint32_t kDeviceId = 0x04036010;  // vendor 0x0403, product 0x6010 (two channels)
constexpr const char* kDescriptions[2] = {"Vexa 1.2 A", "Vexa 1.2 B"};
constexpr const char* kChannelLetters[2] = {"A", "B"};

uint64_t handle_id(FT_HANDLE handle) {
    return reinterpret_cast<uintptr_t>(handle);
}
FT_HANDLE make_handle(uint64_t open_count, size_t index, int channel) {
    return reinterpret_cast<FT_HANDLE>(
        static_cast<uintptr_t>((open_count << 16) | (index << 1) | channel));
}

std::string channel_serial(const Unit& u, int channel) {
    return u.config.serial + kChannelLetters[channel];
}

// The fault of `kind` that applies to a transfer made after `before` others.
const Fault* fault(const Unit& u, Fault::Kind kind, uint64_t before, int channel = 0) {
    for (const Fault& f : u.config.faults)
        if (f.kind == kind && before >= f.after &&
            (kind != Fault::Kind::WriteFail || f.channel == channel))
            return &f;
    return nullptr;
}

void reset_channel(Unit& u, int channel) {
    Channel& c = u.channels[channel];
    c.bit_mode = FT_BITMODE_RESET;
    c.read_timeout_ms = 0;
    c.out.clear();
    if (channel == 0)
        u.vexa.abort_command();
    else
        u.mpsse.reset();
}

void unplug(Unit& u) {
    u.plugged = false;
    for (Channel& c : u.channels) c.out.clear();
}

// Counts a transfer; fails when the unit is gone or goes now. `before` receives the
// number of transfers made before this one.
FT_STATUS begin_transfer(Unit& u, uint64_t* before) {
    if (!u.plugged) return FT_IO_ERROR;
    if (!u.unplug_spent && fault(u, Fault::Kind::Unplug, u.transfers)) {
        u.unplug_spent = true;
        unplug(u);
        return FT_IO_ERROR;
    }
    *before = u.transfers++;
    return FT_OK;
}

// Location ids number the bridges from 1 in bits 4 and up, the channel from 1 below.
FT_DEVICE_LIST_INFO_NODE node_of(const Unit& u, size_t index, int channel) {
    FT_DEVICE_LIST_INFO_NODE node{};
    const Channel& c = u.channels[channel];
    node.Flags = FT_FLAGS_HISPEED | (c.open_id ? FT_FLAGS_OPENED : 0);
    node.Type = FT_DEVICE_2232H;
    node.ID = kDeviceId;
    node.LocId = static_cast<uint32_t>(((index + 1) << 4) | (channel + 1));
    copy_field(node.SerialNumber, kSerialLength, channel_serial(u, channel));
    copy_field(node.Description, kDescriptionLength, kDescriptions[channel]);
    node.ftHandle =
        c.open_id ? reinterpret_cast<FT_HANDLE>(static_cast<uintptr_t>(c.open_id)) : nullptr;
    return node;
}

}  // namespace

Bus::Bus(const BusConfig& config) {
    for (const UnitConfig& u : config.units) units_.push_back(std::make_unique<Unit>(u));
}

Bus::~Bus() = default;

Unit* Bus::find(std::string_view serial) const {
    for (const auto& u : units_)
        if (u->config.serial == serial) return u.get();
    return nullptr;
}

bool Bus::set_plugged(std::string_view serial, bool plugged) {
    Unit* u = find(serial);
    if (!u) return false;
    std::lock_guard lock(u->mutex);
    if (plugged == u->plugged) return true;
    if (!plugged) {
        unplug(*u);
        return true;
    }
    u->plugged = true;
    for (int ch = 0; ch < 2; ++ch) {
        reset_channel(*u, ch);
        u->channels[ch].open_id = 0;
    }
    return true;
}

std::optional<UnitState> Bus::inspect(std::string_view serial) const {
    Unit* u = find(serial);
    if (!u) return std::nullopt;
    std::lock_guard lock(u->mutex);
    UnitState s;
    s.plugged = u->plugged;
    s.transfers = u->transfers;
    s.registers = u->vexa.registers();
    s.tap = u->fpga.state();
    s.instruction = u->fpga.instruction();
    s.fpga_status = u->fpga.status();
    s.mpsse_low_value = u->mpsse.low_value();
    s.mpsse_low_direction = u->mpsse.low_direction();
    s.mpsse_divisor = u->mpsse.divisor();
    return s;
}

FT_STATUS Bus::list_devices(uint32_t* count) {
    uint32_t n = 0;
    for (const auto& u : units_) {
        std::lock_guard lock(u->mutex);
        if (u->plugged) n += 2;
    }
    *count = n;
    return FT_OK;
}

FT_STATUS Bus::create_device_info_list(uint32_t* count) {
    std::lock_guard list_lock(list_mutex_);
    snapshot_.clear();
    for (size_t i = 0; i < units_.size(); ++i) {
        std::lock_guard lock(units_[i]->mutex);
        if (!units_[i]->plugged) continue;
        for (int ch = 0; ch < 2; ++ch) snapshot_.push_back(node_of(*units_[i], i, ch));
    }
    *count = static_cast<uint32_t>(snapshot_.size());
    return FT_OK;
}

FT_STATUS Bus::get_device_info_list(FT_DEVICE_LIST_INFO_NODE* nodes, uint32_t* count) {
    std::lock_guard list_lock(list_mutex_);
    size_t n = std::min<size_t>(*count, snapshot_.size());
    std::copy_n(snapshot_.begin(), n, nodes);
    *count = static_cast<uint32_t>(n);
    return FT_OK;
}

FT_STATUS Bus::open(size_t index, int channel, FT_HANDLE* handle) {
    Unit& u = *units_[index];
    Channel& c = u.channels[channel];
    if (c.open_id) return FT_DEVICE_NOT_OPENED;
    reset_channel(u, channel);
    *handle = make_handle(next_open_++, index, channel);
    c.open_id = handle_id(*handle);
    return FT_OK;
}

FT_STATUS Bus::open_by_serial(std::string_view serial, FT_HANDLE* handle) {
    for (size_t i = 0; i < units_.size(); ++i) {
        std::lock_guard lock(units_[i]->mutex);
        if (!units_[i]->plugged) continue;
        for (int ch = 0; ch < 2; ++ch)
            if (channel_serial(*units_[i], ch) == serial) return open(i, ch, handle);
    }
    return FT_DEVICE_NOT_FOUND;
}

FT_STATUS Bus::open_by_index(int index, FT_HANDLE* handle) {
    int position = 0;
    for (size_t i = 0; i < units_.size(); ++i) {
        std::lock_guard lock(units_[i]->mutex);
        if (!units_[i]->plugged) continue;
        for (int ch = 0; ch < 2; ++ch, ++position)
            if (position == index) return open(i, ch, handle);
    }
    return FT_DEVICE_NOT_FOUND;
}

// Runs f(unit, channel, lock) with the unit locked, for a handle that is open on a
// plugged unit.
Unit* Bus::locate(FT_HANDLE handle, int* channel) const {
    uint64_t id = handle_id(handle);
    size_t index = (id >> 1) & kMaxUnits;
    *channel = static_cast<int>(id & 1);
    return index < units_.size() ? units_[index].get() : nullptr;
}

template <class F>
FT_STATUS Bus::with_channel(FT_HANDLE handle, F&& f) {
    int channel = 0;
    Unit* unit = locate(handle, &channel);
    if (!unit) return FT_INVALID_HANDLE;
    Unit& u = *unit;
    std::unique_lock lock(u.mutex);
    if (u.channels[channel].open_id != handle_id(handle)) return FT_INVALID_HANDLE;
    if (!u.plugged) return FT_IO_ERROR;
    return f(u, channel, lock);
}

FT_STATUS Bus::get_device_info(FT_HANDLE handle, DeviceInfo* info) {
    return with_channel(handle, [&](Unit& u, int channel, auto&) {
        const Fault* wrong =
            channel == 0 ? fault(u, Fault::Kind::WrongSerial, u.transfers) : nullptr;
        info->type = FT_DEVICE_2232H;
        info->id = kDeviceId;
        info->serial = wrong ? wrong->serial : channel_serial(u, channel);
        info->description = kDescriptions[channel];
        return FT_OK;
    });
}

FT_STATUS Bus::set_timeouts(FT_HANDLE handle, uint32_t read_ms, uint32_t) {
    return with_channel(handle, [&](Unit& u, int channel, auto&) {
        u.channels[channel].read_timeout_ms = read_ms;
        return FT_OK;
    });
}

FT_STATUS Bus::get_bit_mode(FT_HANDLE handle, uint8_t* mode) {
    return with_channel(handle, [&](Unit& u, int channel, auto&) {
        *mode = u.channels[channel].bit_mode;
        return FT_OK;
    });
}

// The mask is not modelled: the ports run with all pins of the mode.
FT_STATUS Bus::set_bit_mode(FT_HANDLE handle, uint8_t, uint8_t mode) {
    return with_channel(handle, [&](Unit& u, int channel, auto&) {
        u.channels[channel].bit_mode = mode;
        if (channel == 0)
            u.vexa.abort_command();
        else if (mode == FT_BITMODE_MPSSE)
            u.mpsse.reset();
        return FT_OK;
    });
}

FT_STATUS Bus::set_latency_timer(FT_HANDLE handle, uint8_t) {
    return with_channel(handle, [](Unit&, int, auto&) { return FT_OK; });
}

FT_STATUS Bus::purge(FT_HANDLE handle, uint32_t mask) {
    return with_channel(handle, [&](Unit& u, int channel, auto&) {
        if (mask & FT_PURGE_RX) u.channels[channel].out.clear();
        if (mask & FT_PURGE_TX) {
            if (channel == 0)
                u.vexa.abort_command();
            else
                u.mpsse.abort_command();
        }
        return FT_OK;
    });
}

// A reset empties both buffers and keeps the bit mode.
FT_STATUS Bus::reset_device(FT_HANDLE handle) {
    return purge(handle, FT_PURGE_RX | FT_PURGE_TX);
}

// Channel A answers the link protocol only in synchronous FIFO mode and channel B
// decodes MPSSE only in MPSSE mode; in any other mode written bytes go nowhere.
FT_STATUS Bus::write(FT_HANDLE handle, std::span<const uint8_t> data, uint32_t* written) {
    return with_channel(handle, [&](Unit& u, int channel, auto&) {
        uint64_t before = 0;
        if (FT_STATUS st = begin_transfer(u, &before); st != FT_OK) return st;
        if (fault(u, Fault::Kind::WriteFail, before, channel)) return FT_IO_ERROR;
        Channel& c = u.channels[channel];
        if (channel == 0 && c.bit_mode == FT_BITMODE_SYNC_FIFO) {
            VexaUnit::Faults faults;
            faults.missing_ack = fault(u, Fault::Kind::MissingAck, before) != nullptr;
            if (const Fault* f = fault(u, Fault::Kind::ShortRead, before))
                faults.short_read = f->bytes;
            u.vexa.receive(data, faults, c.out);
        } else if (channel == 1 && c.bit_mode == FT_BITMODE_MPSSE) {
            u.mpsse_answer.clear();
            u.mpsse.receive(data, u.fpga, u.mpsse_answer);
            c.out.push(u.mpsse_answer);
            u.vexa.set_revision(u.fpga.revision());
        }
        *written = static_cast<uint32_t>(data.size());
        return FT_OK;
    });
}

// Everything a channel will send is queued when the command arrives, so a read that
// finds too little waits out its time-out (on the process clock) and returns short.
FT_STATUS Bus::read(FT_HANDLE handle, std::span<uint8_t> data, uint32_t* received) {
    return with_channel(handle, [&](Unit& u, int channel, std::unique_lock<std::mutex>& lock) {
        uint64_t before = 0;
        if (FT_STATUS st = begin_transfer(u, &before); st != FT_OK) return st;
        Channel& c = u.channels[channel];
        size_t n = c.out.pop(data, [&u](std::span<uint8_t> s) { u.vexa.fifo_bytes(s); });
        *received = static_cast<uint32_t>(n);
        int64_t timeout_ns = int64_t{c.read_timeout_ms} * 1'000'000;
        if (n < data.size() && timeout_ns > 0) {
            lock.unlock();
            os::clock().sleep_ns(timeout_ns);
        }
        return FT_OK;
    });
}

// Closing also releases a handle of an unplugged unit.
FT_STATUS Bus::close(FT_HANDLE handle) {
    int channel = 0;
    Unit* u = locate(handle, &channel);
    if (!u) return FT_INVALID_HANDLE;
    std::lock_guard lock(u->mutex);
    if (u->channels[channel].open_id != handle_id(handle)) return FT_INVALID_HANDLE;
    reset_channel(*u, channel);
    u->channels[channel].open_id = 0;
    return FT_OK;
}

namespace {

Bus* bus_of(void* self) {
    return static_cast<Bus*>(self);
}

constexpr BackendOps kOps = {
    [](void* s, uint32_t* n) { return bus_of(s)->list_devices(n); },
    [](void* s, uint32_t* n) { return bus_of(s)->create_device_info_list(n); },
    [](void* s, FT_DEVICE_LIST_INFO_NODE* nodes, uint32_t* n) {
        return bus_of(s)->get_device_info_list(nodes, n);
    },
    [](void* s, std::string_view serial, FT_HANDLE* h) {
        return bus_of(s)->open_by_serial(serial, h);
    },
    [](void* s, int index, FT_HANDLE* h) { return bus_of(s)->open_by_index(index, h); },
    [](void* s, FT_HANDLE h, DeviceInfo* info) { return bus_of(s)->get_device_info(h, info); },
    [](void* s, FT_HANDLE h, uint32_t r, uint32_t w) { return bus_of(s)->set_timeouts(h, r, w); },
    [](void* s, FT_HANDLE h, uint8_t* mode) { return bus_of(s)->get_bit_mode(h, mode); },
    [](void* s, FT_HANDLE h, uint8_t mask, uint8_t mode) {
        return bus_of(s)->set_bit_mode(h, mask, mode);
    },
    [](void* s, FT_HANDLE h, uint8_t ms) { return bus_of(s)->set_latency_timer(h, ms); },
    [](void* s, FT_HANDLE h, uint32_t mask) { return bus_of(s)->purge(h, mask); },
    [](void* s, FT_HANDLE h, std::span<const uint8_t> d, uint32_t* n) {
        return bus_of(s)->write(h, d, n);
    },
    [](void* s, FT_HANDLE h, std::span<uint8_t> d, uint32_t* n) {
        return bus_of(s)->read(h, d, n);
    },
    [](void* s, FT_HANDLE h) { return bus_of(s)->reset_device(h); },
    [](void* s, FT_HANDLE h) { return bus_of(s)->close(h); },
};

}  // namespace

Backend make_backend(std::shared_ptr<Bus> bus) {
    return Backend{&kOps, std::move(bus)};
}

bool open_backend(std::string_view path, Backend* out, std::string* error) {
    std::optional<BusConfig> config = load_bus_file(std::string(path), error);
    if (!config) return false;
    *out = make_backend(std::make_shared<Bus>(*config));
    return true;
}

void install(std::shared_ptr<Bus> bus) {
    install_backend(make_backend(std::move(bus)));
}

std::shared_ptr<Bus> install(std::string_view text, std::string* error) {
    std::optional<BusConfig> config = parse_bus(text, error);
    if (!config) return nullptr;
    auto bus = std::make_shared<Bus>(*config);
    install(bus);
    return bus;
}

}  // namespace ferrant::platform::ftdi::sim
