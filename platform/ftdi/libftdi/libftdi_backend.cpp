// Real bridges through libftdi1, shaped like D2XX: each channel of a multi-channel
// bridge is a node of its own, its description and serial number followed by the
// channel letter ("Vexa 1.2 A", "12345A"), and FT_Read waits for the whole length
// or the time-out.
//
// Reads do not go through libftdi's read calls: one synchronous transfer at a time
// leaves gaps that cap a channel at 8-9 MB/s, below a unit's 12 MB/s, and libftdi's
// asynchronous read shares one buffer per context, so only one can be in flight.
// Each open channel therefore keeps several bulk transfers of its own in flight on
// libftdi's device handle, strips the two status bytes of every packet and queues the
// data in order, as the D2XX driver does. Everything else uses libftdi.
#include "platform/ftdi/libftdi/libftdi_backend.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "platform/os/clock.h"

namespace ferrant::platform::ftdi::libftdi {
namespace {

using Context = std::unique_ptr<ftdi_context, decltype(&ftdi_free)>;

// ftdi_new() gives null when it cannot allocate or start libusb, so callers must test the result.
// The deleter also closes a device that is still open on the context.
Context new_context() {
    return Context(ftdi_new(), &ftdi_free);
}

// One channel found on the bus.
struct Node {
    uint8_t bus = 0;
    uint8_t address = 0;
    int interface = 0;
    FT_DEVICE type = FT_DEVICE_UNKNOWN;
    uint32_t id = 0;
    std::string serial;
    std::string description;

    // Matches a channel between separate enumerations, whose libusb device pointers differ from
    // one context to another. It holds only while the bridge stays plugged in, since a new
    // connection can bring a new address.
    auto key() const { return std::tuple(bus, address, interface); }
    // Bus 1, address 5, second channel gives 0x1000 | 0x50 | 2 = 0x1052. USB addresses end at 127,
    // so they stay below the bus bits.
    uint32_t loc_id() const {
        return (uint32_t{bus} << 12) | (uint32_t{address} << 4) | uint32_t(interface + 1);
    }
};

FT_DEVICE type_of(uint16_t bcd_device) {
    // The high byte of the device release number tells the chip: 0x0700 >> 8 is 0x07, a 2232H. The
    // low byte plays no part.
    switch (bcd_device >> 8) {
        case 0x04:
            return FT_DEVICE_232BM;
        case 0x05:
            return FT_DEVICE_2232C;
        case 0x06:
            return FT_DEVICE_232R;
        case 0x07:
            return FT_DEVICE_2232H;
        case 0x08:
            return FT_DEVICE_4232H;
        case 0x09:
            return FT_DEVICE_232H;
        default:
            return FT_DEVICE_UNKNOWN;
    }
}

bool high_speed(FT_DEVICE type) {
    return type == FT_DEVICE_2232H || type == FT_DEVICE_4232H || type == FT_DEVICE_232H;
}

// The list holds references to the libusb devices, so a device pointer taken from it must not be
// used after this object is gone. A null head is fine to free.
struct DeviceList {
    ftdi_device_list* head = nullptr;
    ~DeviceList() { ftdi_list_free(&head); }
};

// The channels of the bridges that `ctx` finds, in bus order. Without strings only
// the count is of use. Fails when libusb cannot list the bus.
bool enumerate(ftdi_context* ctx, bool strings, std::vector<Node>* nodes, DeviceList* list) {
    nodes->clear();
    // Zero for both vendor and product makes libftdi look for its built-in set of FTDI ids. The
    // result is a count, so an empty bus is 0 and succeeds.
    if (ftdi_usb_find_all(ctx, &list->head, 0, 0) < 0) return false;
    for (ftdi_device_list* p = list->head; p; p = p->next) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(p->dev, &desc) != 0) continue;
        int interfaces = 1;
        libusb_config_descriptor* config = nullptr;
        // A bridge whose configuration cannot be read still counts as one channel, and its names
        // then get no letter.
        if (libusb_get_config_descriptor(p->dev, 0, &config) == 0) {
            interfaces = std::max<int>(1, config->bNumInterfaces);
            libusb_free_config_descriptor(config);
        }
        char description[kDescriptionLength] = {};
        char serial[kSerialLength] = {};
        // Unreadable strings blank both names but keep the node, so counts and positions are the
        // same with and without strings. Both are cleared because the call may have filled one
        // before it failed.
        if (strings && ftdi_usb_get_strings(ctx, p->dev, nullptr, 0, description,
                                            sizeof description, serial, sizeof serial) < 0) {
            description[0] = 0;
            serial[0] = 0;
        }
        for (int i = 0; i < interfaces; ++i) {
            Node n;
            n.bus = libusb_get_bus_number(p->dev);
            n.address = libusb_get_device_address(p->dev);
            n.interface = i;
            n.type = type_of(desc.bcdDevice);
            n.id = (uint32_t{desc.idVendor} << 16) | desc.idProduct;
            n.serial = serial;
            n.description = description;
            if (interfaces > 1) {
                char letter = static_cast<char>('A' + i);
                n.serial += letter;
                n.description += ' ';
                n.description += letter;
            }
            nodes->push_back(std::move(n));
        }
    }
    // FT_Open's index and the snapshot both rest on this order, so a position in one fits the
    // other as long as the bus has not changed.
    std::sort(nodes->begin(), nodes->end(),
              [](const Node& a, const Node& b) { return a.key() < b.key(); });
    return true;
}

// The bulk-in transfers of one open channel and the data they brought, in order.
class Reader {
  public:
    explicit Reader(ftdi_context* ftdi) : ftdi_(ftdi) {
        for (Slot& s : slots_) {
            s.transfer = libusb_alloc_transfer(0);
            // Sized once and not resized later, because libusb writes through the raw pointer
            // while the transfer is in flight.
            s.buffer.resize(kTransferSize);
        }
    }
    ~Reader() {
        stop();
        // Comes after stop(), since libusb forbids freeing a transfer in flight. Null, from a
        // failed allocation, is accepted.
        for (Slot& s : slots_) libusb_free_transfer(s.transfer);
    }
    // Transfers in flight point at the slots inside this object, so it must stay where it is.
    // Deleting the copies also suppresses the moves.
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Expects nothing in flight: a new reader or one after stop(). Slots are submitted in array
    // order, which makes slot 0 the oldest. After a failure the earlier slots remain in flight
    // until stop() or the destructor cancels them.
    bool start() {
        for (Slot& s : slots_)
            if (!s.transfer || !submit(s)) return false;
        oldest_ = 0;
        return true;
    }

    // Cancels what is in flight and drops everything received.
    void stop() {
        // Every cancel is sent before the first wait, so the transfers wind down together instead
        // of one after another.
        for (Slot& s : slots_)
            if (s.submitted && !s.completed) libusb_cancel_transfer(s.transfer);
        for (Slot& s : slots_) {
            // Cancelling is only a request; the transfer ends when event handling calls done().
            // The wait is limited to 100 rounds of up to 10 ms, about a second for a slot.
            for (int tries = 0; s.submitted && !s.completed && tries < 100; ++tries) {
                timeval tv{0, 10'000};
                libusb_handle_events_timeout_completed(ftdi_->usb_ctx, &tv, &s.completed);
            }
            s.submitted = false;
        }
        queue_.clear();
        head_ = 0;
    }

    // Waits up to timeout_ns for dst.size() bytes; returns what came.
    FT_STATUS read(std::span<uint8_t> dst, int64_t timeout_ns, uint32_t* received) {
        int64_t deadline = os::now_ns() + timeout_ns;
        // Bytes left over from an earlier transfer are served first, so a read they can satisfy
        // does not touch USB at all.
        while (queue_.size() - head_ < dst.size()) {
            // Only the oldest slot is looked at. Event handling may mark later ones completed as
            // well, but they wait their turn, which keeps the bytes in order.
            Slot& s = slots_[oldest_];
            if (s.completed) {
                // Resubmitting at once makes this slot the newest in the ring and keeps the
                // endpoint busy; `oldest_` then moves on, from 7 back to 0.
                if (!take(s) || !submit(s)) return FT_IO_ERROR;
                oldest_ = (oldest_ + 1) % slots_.size();
                continue;
            }
            // Neither completed nor in flight means an earlier submit failed. No event would ever
            // complete this slot, so waiting for it would be pointless.
            if (!s.submitted) return FT_IO_ERROR;
            int64_t left = deadline - os::now_ns();
            // Waits in slices of at most 10 ms: with 25 ms left, roughly 10, 10 and 5. A time-out
            // of 0 gives a wait of 0, which polls without blocking.
            int64_t wait = std::clamp<int64_t>(left, 0, kPollNs);
            timeval tv{static_cast<time_t>(wait / 1'000'000'000),
                       static_cast<suseconds_t>(wait % 1'000'000'000 / 1000)};
            int r = libusb_handle_events_timeout_completed(ftdi_->usb_ctx, &tv, &s.completed);
            // An interrupted wait, as by a signal, is no error; the loop goes round again with the
            // time that is left.
            if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED) return FT_IO_ERROR;
            // Tested after the events are handled, so even a time-out of 0 collects each transfer
            // that has already finished before it returns short.
            if (left <= 0 && !s.completed) break;
        }
        size_t n = std::min(dst.size(), queue_.size() - head_);
        std::memcpy(dst.data(), queue_.data() + head_, n);
        head_ += n;
        if (head_ == queue_.size()) {
            queue_.clear();
            head_ = 0;
        }
        *received = static_cast<uint32_t>(n);
        return FT_OK;
    }

  private:
    // Eight transfers of 16384 bytes keep 128 KiB requested, about 11 ms of data at 12 MB/s. The
    // size is a multiple of the 512-byte high-speed packet, as bulk reads need to avoid an
    // overflow error.
    static constexpr size_t kTransfers = 8;
    static constexpr int kTransferSize = 16384;
    static constexpr int64_t kPollNs = 10'000'000;

    struct Slot {
        libusb_transfer* transfer = nullptr;
        std::vector<uint8_t> buffer;
        int completed = 0;
        bool submitted = false;
    };

    // Runs inside libusb's event handling, which read() and stop() drive. It only sets the flag
    // that ends their wait; the data is left for take(), so that it is queued in ring order.
    static void LIBUSB_CALL done(libusb_transfer* t) {
        static_cast<Slot*>(t->user_data)->completed = 1;
    }

    bool submit(Slot& s) {
        // libftdi names endpoints from the chip's side, so `out_ep` is the one the host reads
        // from. The final 0 means no time-out: a transfer stays pending until data or a cancel
        // ends it.
        libusb_fill_bulk_transfer(s.transfer, ftdi_->usb_dev,
                                  static_cast<unsigned char>(ftdi_->out_ep), s.buffer.data(),
                                  kTransferSize, &Reader::done, &s, 0);
        s.completed = 0;
        s.submitted = libusb_submit_transfer(s.transfer) == 0;
        return s.submitted;
    }

    // Queues the data of a finished transfer without the status bytes that start
    // every packet.
    bool take(Slot& s) {
        s.submitted = false;
        // A stalled, cancelled or unplugged transfer fails here. `completed` stays set, so later
        // reads that need this slot fail the same way until the reader is restarted.
        if (s.transfer->status != LIBUSB_TRANSFER_COMPLETED) return false;
        // The floor of 3 makes the loop below advance even if the packet size is reported as 0,
        // and leaves room for a data byte after the two status bytes.
        int packet = std::max<int>(3, static_cast<int>(ftdi_->max_packet_size));
        // Drops the consumed front only once it is at least half the queue, so the bytes moved do
        // not outnumber those already read: with 1000 queued and 600 read, 400 move.
        if (head_ > 0 && head_ >= queue_.size() / 2) {
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
        // With 512-byte packets, 1026 bytes split at 0, 512 and 1024 into 510, 510 and 0 bytes of
        // data. An idle channel sends packets of just the two status bytes, which add nothing.
        for (int off = 0; off < s.transfer->actual_length; off += packet) {
            int len = std::min(packet, s.transfer->actual_length - off);
            if (len > 2)
                queue_.insert(queue_.end(), s.buffer.begin() + off + 2,
                              s.buffer.begin() + off + len);
        }
        return true;
    }

    ftdi_context* ftdi_;
    std::array<Slot, kTransfers> slots_;
    size_t oldest_ = 0;
    std::vector<uint8_t> queue_;
    // Bytes before this position have been handed out already; the unread part is queue_.size() -
    // head_.
    size_t head_ = 0;
};

// Members go in reverse order: the reader stops before the context closes.
struct Channel {
    Channel(Context c, Node n) : ctx(std::move(c)), node(std::move(n)), reader(ctx.get()) {}
    // Must stay declared before `reader`: members are built in this order, and the reader takes
    // its pointer from the context after it has moved in here.
    Context ctx;
    Node node;
    uint32_t read_timeout_ms = 0;
    Reader reader;
};

class State {
  public:
    explicit State(Context enumeration) : enum_ctx_(std::move(enumeration)) {}

    FT_STATUS list_devices(uint32_t* count) {
        std::lock_guard lock(mutex_);
        std::vector<Node> nodes;
        DeviceList list;
        if (!enumerate(enum_ctx_.get(), false, &nodes, &list)) return FT_IO_ERROR;
        *count = static_cast<uint32_t>(nodes.size());
        return FT_OK;
    }

    FT_STATUS create_device_info_list(uint32_t* count) {
        std::lock_guard lock(mutex_);
        std::vector<Node> nodes;
        DeviceList list;
        if (!enumerate(enum_ctx_.get(), true, &nodes, &list)) return FT_IO_ERROR;
        // Cleared only after a successful enumeration, so a failed one leaves the previous
        // snapshot readable.
        snapshot_.clear();
        for (const Node& n : nodes) {
            FT_DEVICE_LIST_INFO_NODE node{};
            node.Type = n.type;
            node.ID = n.id;
            node.LocId = n.loc_id();
            node.Flags = high_speed(n.type) ? FT_FLAGS_HISPEED : 0;
            // Only channels opened through this State are marked; one held by another process
            // shows neither the flag nor a handle.
            for (const auto& [id, ch] : open_)
                if (ch->node.key() == n.key()) {
                    node.Flags |= FT_FLAGS_OPENED;
                    node.ftHandle = handle_of(id);
                }
            copy_field(node.SerialNumber, kSerialLength, n.serial);
            copy_field(node.Description, kDescriptionLength, n.description);
            snapshot_.push_back(node);
        }
        *count = static_cast<uint32_t>(snapshot_.size());
        return FT_OK;
    }

    FT_STATUS get_device_info_list(FT_DEVICE_LIST_INFO_NODE* nodes, uint32_t* count) {
        std::lock_guard lock(mutex_);
        // Before the first snapshot the list is empty, so this gives 0 nodes and FT_OK.
        size_t n = std::min<size_t>(*count, snapshot_.size());
        std::copy_n(snapshot_.begin(), n, nodes);
        *count = static_cast<uint32_t>(n);
        return FT_OK;
    }

    // Opens the node that `pick` chooses among the nodes in bus order, on a libusb
    // context of its own so that its transfers never meet another channel's.
    template <class Pick>
    FT_STATUS open(Pick&& pick, FT_HANDLE* handle) {
        std::lock_guard lock(mutex_);
        Context ctx = new_context();
        if (!ctx) return FT_OTHER_ERROR;
        std::vector<Node> nodes;
        DeviceList list;
        if (!enumerate(ctx.get(), true, &nodes, &list)) return FT_IO_ERROR;
        const Node* node = pick(nodes);
        if (!node) return FT_DEVICE_NOT_FOUND;
        // The lock is held from here through the insertion below, so two threads cannot both pass
        // this check and open the same channel.
        for (const auto& [id, ch] : open_)
            if (ch->node.key() == node->key()) return FT_DEVICE_NOT_OPENED;
        libusb_device* dev = nullptr;
        // Nodes carry no device pointer, so the device is found again by bus and address in the
        // list, which is still alive here.
        for (ftdi_device_list* p = list.head; p; p = p->next)
            if (libusb_get_bus_number(p->dev) == node->bus &&
                libusb_get_device_address(p->dev) == node->address)
                dev = p->dev;
        // The interface must be set before the device is opened, since libftdi refuses to change
        // it afterwards. INTERFACE_A + 1 is the second channel.
        if (!dev ||
            ftdi_set_interface(ctx.get(),
                               static_cast<ftdi_interface>(INTERFACE_A + node->interface)) < 0 ||
            ftdi_usb_open_dev(ctx.get(), dev) < 0)
            return FT_DEVICE_NOT_OPENED;
        // On failure the channel's destructor stops its reader before it frees the context.
        auto channel = std::make_unique<Channel>(std::move(ctx), *node);
        if (!channel->reader.start()) return FT_IO_ERROR;
        uint64_t id = next_id_++;
        open_.emplace(id, std::move(channel));
        *handle = handle_of(id);
        return FT_OK;
    }

    // The pointer is used after the lock is released and stays valid only until close() on the
    // same handle, so the two must not overlap.
    Channel* find(FT_HANDLE handle) {
        std::lock_guard lock(mutex_);
        auto it = open_.find(reinterpret_cast<uintptr_t>(handle));
        return it == open_.end() ? nullptr : it->second.get();
    }

    FT_STATUS close(FT_HANDLE handle) {
        std::unique_ptr<Channel> channel;
        {
            // Taking the channel out under the lock makes the handle unknown at once, while the
            // slow USB shutdown below runs without holding up other channels.
            std::lock_guard lock(mutex_);
            auto it = open_.find(reinterpret_cast<uintptr_t>(handle));
            if (it == open_.end()) return FT_INVALID_HANDLE;
            channel = std::move(it->second);
            open_.erase(it);
        }
        // The transfers use the device handle that the next line closes, so they have to be
        // stopped first.
        channel->reader.stop();
        return ftdi_usb_close(channel->ctx.get()) < 0 ? FT_IO_ERROR : FT_OK;
    }

  private:
    static FT_HANDLE handle_of(uint64_t id) {
        return reinterpret_cast<FT_HANDLE>(static_cast<uintptr_t>(id));
    }

    // Guards the members below. Reads and writes on a channel run outside it, so one waiting for
    // data does not block the others.
    std::mutex mutex_;
    Context enum_ctx_;
    std::vector<FT_DEVICE_LIST_INFO_NODE> snapshot_;
    std::map<uint64_t, std::unique_ptr<Channel>> open_;
    // Starts at 1 because a handle is the id itself and 0 would be the null handle that the FT_
    // functions reject. Counting up keeps a closed handle from matching a newer channel.
    uint64_t next_id_ = 1;
};

State* state_of(void* self) {
    return static_cast<State*>(self);
}

// Runs f(channel) for an open handle. A handle is used by one thread at a time, so
// the channel needs no lock of its own.
template <class F>
FT_STATUS with_channel(void* self, FT_HANDLE handle, F&& f) {
    Channel* ch = state_of(self)->find(handle);
    return ch ? f(*ch) : FT_INVALID_HANDLE;
}

FT_STATUS status_of(int libftdi_result) {
    return libftdi_result < 0 ? FT_IO_ERROR : FT_OK;
}

// Purge and reset drop what the in-flight transfers may already hold.
FT_STATUS restart_reads(Channel& ch, int (*clear)(ftdi_context*)) {
    // Stopping first discards old data held in transfers and in the queue; clearing the chip alone
    // would leave it to be read later. Reading restarts even if `clear` failed, and that failure
    // is then reported.
    ch.reader.stop();
    int r = clear(ch.ctx.get());
    if (!ch.reader.start()) return FT_IO_ERROR;
    return status_of(r);
}

// The entries are positional and must follow the field order of BackendOps. Some neighbours share
// a signature, such as the first two or reset and close, so swapping them would still compile.
constexpr BackendOps kOps = {
    [](void* s, uint32_t* n) { return state_of(s)->list_devices(n); },
    [](void* s, uint32_t* n) { return state_of(s)->create_device_info_list(n); },
    [](void* s, FT_DEVICE_LIST_INFO_NODE* nodes, uint32_t* n) {
        return state_of(s)->get_device_info_list(nodes, n);
    },
    [](void* s, std::string_view serial, FT_HANDLE* h) {
        return state_of(s)->open(
            [serial](const std::vector<Node>& nodes) -> const Node* {
                // The whole name must match, channel letter included: on a two-channel bridge
                // "12345A" is found and "12345" is not.
                for (const Node& n : nodes)
                    if (n.serial == serial) return &n;
                return nullptr;
            },
            h);
    },
    [](void* s, int index, FT_HANDLE* h) {
        return state_of(s)->open(
            [index](const std::vector<Node>& nodes) -> const Node* {
                // FT_Open has already refused negative indexes, so the cast keeps the value.
                return static_cast<size_t>(index) < nodes.size()
                           ? &nodes[static_cast<size_t>(index)]
                           : nullptr;
            },
            h);
    },
    [](void* s, FT_HANDLE h, DeviceInfo* info) {
        return with_channel(s, h, [info](Channel& ch) {
            info->type = ch.node.type;
            info->id = ch.node.id;
            info->serial = ch.node.serial;
            info->description = ch.node.description;
            return FT_OK;
        });
    },
    [](void* s, FT_HANDLE h, uint32_t read_ms, uint32_t write_ms) {
        return with_channel(s, h, [=](Channel& ch) {
            ch.read_timeout_ms = read_ms;
            // libftdi keeps this time-out as an int. Without the limit 0xFFFFFFFF would turn into
            // -1; with it the value is 2147483647 ms.
            ch.ctx->usb_write_timeout = static_cast<int>(std::min<uint32_t>(write_ms, INT32_MAX));
            return FT_OK;
        });
    },
    [](void* s, FT_HANDLE h, uint8_t* mode) {
        // ftdi_read_pins() gives the present level of the channel's pins, not the mode last set.
        return with_channel(
            s, h, [mode](Channel& ch) { return status_of(ftdi_read_pins(ch.ctx.get(), mode)); });
    },
    [](void* s, FT_HANDLE h, uint8_t mask, uint8_t mode) {
        return with_channel(s, h, [=](Channel& ch) {
            return status_of(ftdi_set_bitmode(ch.ctx.get(), mask, mode));
        });
    },
    [](void* s, FT_HANDLE h, uint8_t ms) {
        return with_channel(s, h, [ms](Channel& ch) {
            return status_of(ftdi_set_latency_timer(ch.ctx.get(), ms));
        });
    },
    [](void* s, FT_HANDLE h, uint32_t mask) {
        return with_channel(s, h, [mask](Channel& ch) {
            FT_STATUS st = FT_OK;
            if (mask & FT_PURGE_RX) st = restart_reads(ch, &ftdi_tciflush);
            // Runs even when the receive side failed, and can only turn the status into an error,
            // so a failure of either half is reported.
            if ((mask & FT_PURGE_TX) && ftdi_tcoflush(ch.ctx.get()) < 0) st = FT_IO_ERROR;
            return st;
        });
    },
    [](void* s, FT_HANDLE h, std::span<const uint8_t> data, uint32_t* written) {
        return with_channel(s, h, [&](Channel& ch) {
            // An empty write succeeds without touching USB; `written` keeps the 0 that FT_Write
            // stored.
            if (data.empty()) return FT_OK;
            int length = static_cast<int>(std::min<size_t>(data.size(), INT32_MAX));
            int r = ftdi_write_data(ch.ctx.get(), data.data(), length);
            if (r < 0) return FT_IO_ERROR;
            *written = static_cast<uint32_t>(r);
            return FT_OK;
        });
    },
    [](void* s, FT_HANDLE h, std::span<uint8_t> data, uint32_t* received) {
        return with_channel(s, h, [&](Channel& ch) {
            // Widened before multiplying: in 32 bits anything above 4294 ms would overflow when
            // turned into nanoseconds.
            return ch.reader.read(data, int64_t{ch.read_timeout_ms} * 1'000'000, received);
        });
    },
    [](void* s, FT_HANDLE h) {
        return with_channel(s, h, [](Channel& ch) { return restart_reads(ch, &ftdi_usb_reset); });
    },
    [](void* s, FT_HANDLE h) { return state_of(s)->close(h); },
};

}  // namespace

bool open_backend(std::string_view argument, Backend* out, std::string* error) {
    if (!argument.empty()) {
        if (error) *error = "\"libftdi\" takes no argument";
        return false;
    }
    // This context only lists the bus. Creating it here shows a libusb that cannot start when the
    // backend is chosen, not at the first operation.
    Context ctx = new_context();
    if (!ctx) {
        if (error) *error = "libftdi1 could not start libusb";
        return false;
    }
    *out = Backend{&kOps, std::make_shared<State>(std::move(ctx))};
    return true;
}

}  // namespace ferrant::platform::ftdi::libftdi
