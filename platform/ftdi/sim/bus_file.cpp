// Reads the text that describes a simulated bus ("sim:FILE"). One statement a line;
// words are separated by blanks; '#' starts a comment. Numbers are decimal or 0x hex.
//
//   unit SERIAL               starts a unit: 1 to 14 decimal digits; channels SERIAL"A"
//                             and SERIAL"B" appear in the order of the units
//   revision N                FPGA revision at power-up, REVISION (default 10520)
//   reg R V                   initial register R (0-127, not 6-7) = V (0-255); default 0
//   laser-delay MS            POWER_CTRL 0 -> 1 to TOEN and TOK (default 2000)
//   rate BYTES                FIFO fill rate in bytes per second, at most (and by
//                             default) 12000000, what a unit's link delivers
//   depth KIB                 FIFO depth in KiB, 1-65535 (default 16384)
//   probe SERIAL              probe serial in the frames, 0-4095 (default 1)
//   probe-version V           probe version in the mode word, 0-7 (default 2)
//   temperature CODE          LF channel 4, 0-4095 (default 2344)
//   voltage CODE              LF channel 6, 0-4095 (default 2460)
//   accel X Y Z               LF channels 1-3, 0-4095 each (default 0)
//   rssi X Y Z                RSSI code per axis, 0-16383 (default 0)
//   noise N                   uniform noise -N .. N-1 on every axis, 0-8192 (default 0)
//   frame N                   samples per probe frame, 1-65535 (default 512)
//   fault missing-ack [after N]           register writes get no acknowledge byte
//   fault short-read [BYTES] [after N]    burst and FIFO answers lack their last
//                                         BYTES (default 1)
//   fault write-fail [A|B] [after N]      FT_Write fails on the channel (default A)
//   fault wrong-serial TEXT [after N]     FT_GetDeviceInfo on channel A reports TEXT
//   fault unplug after N                  the unit leaves the bus after N transfers
//
// Every statement but "unit" belongs to the unit above it. A fault starts once the
// unit has made N transfers (FT_Read or FT_Write on either channel; default 0).
#include <charconv>
#include <cstdint>
#include <fstream>
#include <span>
#include <sstream>
#include <vector>

#include "platform/ftdi/ftdi.h"
#include "platform/ftdi/sim/bus_config.h"

namespace ferrant::platform::ftdi::sim {
namespace {

constexpr size_t kMaxSerialDigits = kSerialLength - 2;  // room for the letter and the zero

std::vector<std::string_view> split(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

bool parse_number(std::string_view word, uint64_t min, uint64_t max, uint64_t* out) {
    int base = 10;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        word.remove_prefix(2);
        base = 16;
    }
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v, base);
    if (ec != std::errc() || end != word.data() + word.size() || v < min || v > max) return false;
    *out = v;
    return true;
}

struct NumericSetting {
    std::string_view name;
    size_t count;
    uint64_t min;
    uint64_t max;
    void (*set)(UnitConfig& unit, const uint64_t* values);
};

template <size_t N>
void set_all(std::array<uint16_t, N>& field, const uint64_t* v) {
    for (size_t k = 0; k < N; ++k) field[k] = static_cast<uint16_t>(v[k]);
}

constexpr NumericSetting kSettings[] = {
    {"revision", 1, 0, 0xFFFF,
     [](UnitConfig& u, const uint64_t* v) { u.revision = static_cast<uint16_t>(v[0]); }},
    {"laser-delay", 1, 0, 3'600'000,
     [](UnitConfig& u, const uint64_t* v) { u.laser_delay_ms = static_cast<uint32_t>(v[0]); }},
    {"rate", 1, 1, kMaxRate, [](UnitConfig& u, const uint64_t* v) { u.rate = v[0]; }},
    {"depth", 1, 1, 0xFFFF,
     [](UnitConfig& u, const uint64_t* v) { u.depth_kib = static_cast<uint32_t>(v[0]); }},
    {"probe", 1, 0, 0xFFF,
     [](UnitConfig& u, const uint64_t* v) {
         u.samples.probe_serial = static_cast<uint16_t>(v[0]);
     }},
    {"probe-version", 1, 0, 7,
     [](UnitConfig& u, const uint64_t* v) {
         u.samples.probe_version = static_cast<uint8_t>(v[0]);
     }},
    {"temperature", 1, 0, 0xFFF,
     [](UnitConfig& u, const uint64_t* v) { u.samples.temperature = static_cast<uint16_t>(v[0]); }},
    {"voltage", 1, 0, 0xFFF,
     [](UnitConfig& u, const uint64_t* v) { u.samples.voltage = static_cast<uint16_t>(v[0]); }},
    {"accel", 3, 0, 0xFFF, [](UnitConfig& u, const uint64_t* v) { set_all(u.samples.accel, v); }},
    {"rssi", 3, 0, 0x3FFF, [](UnitConfig& u, const uint64_t* v) { set_all(u.samples.rssi, v); }},
    {"noise", 1, 0, 8192,
     [](UnitConfig& u, const uint64_t* v) { u.samples.noise = static_cast<uint16_t>(v[0]); }},
    {"frame", 1, 1, 0xFFFF,
     [](UnitConfig& u, const uint64_t* v) { u.samples.frame = static_cast<uint32_t>(v[0]); }},
};

class Parser {
  public:
    std::optional<BusConfig> run(std::string_view text, std::string* error) {
        while (!text.empty()) {
            ++line_;
            size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            line = line.substr(0, line.find('#'));
            std::vector<std::string_view> words = split(line);
            if (!words.empty() && !statement(words)) {
                if (error) *error = "line " + std::to_string(line_) + ": " + why_;
                return std::nullopt;
            }
        }
        return std::move(bus_);
    }

  private:
    bool fail(std::string why) {
        why_ = std::move(why);
        return false;
    }

    static std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

    bool number(std::string_view word, uint64_t min, uint64_t max, uint64_t* out) {
        if (parse_number(word, min, max, out)) return true;
        return fail(quoted(word) + " is not a number from " + std::to_string(min) + " to " +
                    std::to_string(max));
    }

    bool statement(const std::vector<std::string_view>& w) {
        std::string_view key = w[0];
        std::span<const std::string_view> args(w.begin() + 1, w.end());
        if (key == "unit") return unit(args);
        if (bus_.units.empty()) return fail(quoted(key) + " before the first unit");
        UnitConfig& u = bus_.units.back();
        if (key == "reg") return reg(u, args);
        if (key == "fault") return fault(u, args);
        for (const NumericSetting& s : kSettings) {
            if (s.name != key) continue;
            if (args.size() != s.count)
                return fail(quoted(key) + " takes " + std::to_string(s.count) + " value(s)");
            uint64_t values[3] = {};
            for (size_t k = 0; k < s.count; ++k)
                if (!number(args[k], s.min, s.max, &values[k])) return false;
            s.set(u, values);
            return true;
        }
        return fail("unknown statement " + quoted(key));
    }

    bool unit(std::span<const std::string_view> args) {
        if (args.size() != 1) return fail("\"unit\" takes a serial number");
        std::string_view serial = args[0];
        bool digits = !serial.empty() && serial.size() <= kMaxSerialDigits &&
                      serial.find_first_not_of("0123456789") == std::string_view::npos;
        if (!digits)
            return fail("unit serial " + quoted(serial) + " must be 1 to 14 decimal digits");
        for (const UnitConfig& u : bus_.units)
            if (u.serial == serial) return fail("unit " + std::string(serial) + " appears twice");
        if (bus_.units.size() == kMaxUnits)
            return fail("more than " + std::to_string(kMaxUnits) + " units");
        bus_.units.emplace_back().serial = std::string(serial);
        return true;
    }

    bool reg(UnitConfig& u, std::span<const std::string_view> args) {
        if (args.size() != 2) return fail("\"reg\" takes a register and a value");
        uint64_t r = 0;
        uint64_t v = 0;
        if (!number(args[0], 0, 127, &r) || !number(args[1], 0, 255, &v)) return false;
        if (r == 6 || r == 7)
            return fail("registers 6 and 7 hold REVISION: set it with \"revision\"");
        u.registers[r] = static_cast<uint8_t>(v);
        return true;
    }

    bool fault(UnitConfig& u, std::span<const std::string_view> args) {
        if (args.empty()) return fail("\"fault\" needs a kind");
        std::string_view kind = args[0];
        args = args.subspan(1);
        Fault f;
        bool needs_after = false;
        if (kind == "missing-ack") {
            f.kind = Fault::Kind::MissingAck;
        } else if (kind == "short-read") {
            f.kind = Fault::Kind::ShortRead;
            if (!args.empty() && args[0] != "after") {
                uint64_t bytes = 0;
                if (!number(args[0], 1, 0xFFFFFFFF, &bytes)) return false;
                f.bytes = static_cast<uint32_t>(bytes);
                args = args.subspan(1);
            }
        } else if (kind == "write-fail") {
            f.kind = Fault::Kind::WriteFail;
            if (!args.empty() && (args[0] == "A" || args[0] == "B")) {
                f.channel = args[0] == "B";
                args = args.subspan(1);
            }
        } else if (kind == "wrong-serial") {
            f.kind = Fault::Kind::WrongSerial;
            if (args.empty() || args[0].size() >= kSerialLength)
                return fail("\"wrong-serial\" takes a serial of up to 15 characters");
            f.serial = std::string(args[0]);
            args = args.subspan(1);
        } else if (kind == "unplug") {
            f.kind = Fault::Kind::Unplug;
            needs_after = true;
        } else {
            return fail("unknown fault " + quoted(kind));
        }
        if (args.size() == 2 && args[0] == "after") {
            if (!number(args[1], 0, UINT64_MAX, &f.after)) return false;
        } else if (!args.empty() || needs_after) {
            return fail(
                "fault " + quoted(kind) +
                (needs_after ? " must end in \"after N\"" : ": unexpected " + quoted(args[0])));
        }
        u.faults.push_back(std::move(f));
        return true;
    }

    BusConfig bus_;
    int line_ = 0;
    std::string why_;
};

}  // namespace

std::optional<BusConfig> parse_bus(std::string_view text, std::string* error) {
    return Parser().run(text, error);
}

std::optional<BusConfig> load_bus_file(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read the bus file \"" + path + "\"";
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::optional<BusConfig> bus = parse_bus(text.str(), error);
    if (!bus && error) *error = path + ": " + *error;
    return bus;
}

}  // namespace ferrant::platform::ftdi::sim
