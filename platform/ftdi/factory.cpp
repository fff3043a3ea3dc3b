// Chooses the FTDI backend by connection name; the only reader of FERRANT_FTDI.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/ftdi/backend.h"
#include "platform/ftdi/sim/sim_bus.h"
#ifdef FERRANT_HAVE_LIBFTDI
#include "platform/ftdi/libftdi/libftdi_backend.h"
#endif

namespace ferrant::platform::ftdi {
namespace {

// Turns a backend name into a working backend by searching a table of prefixes and openers. The
// name comes from the caller or, for the default, from the environment; a default that cannot be
// opened is reported on stderr and replaced by the empty bus, so callers still get a backend.
struct Transport {
    std::string_view prefix;  // a name that ends in ':' takes the rest as its argument
    bool (*open)(std::string_view argument, Backend* out, std::string* error);
};

constexpr Transport kTransports[] = {
    {"sim:", sim::open_backend},
#ifdef FERRANT_HAVE_LIBFTDI
    {"libftdi", libftdi::open_backend},
#endif
};

#ifdef FERRANT_HAVE_LIBFTDI
constexpr std::string_view kDefaultName = "libftdi";
#else
// Without libftdi built in, the default is the empty bus.
constexpr std::string_view kDefaultName = "";
#endif

}  // namespace

bool make_backend(std::string_view name, Backend* out, std::string* error) {
    if (name.empty()) {
        *out = sim::make_backend(std::make_shared<sim::Bus>(sim::BusConfig{}));
        return true;
    }
    for (const Transport& t : kTransports) {
        bool takes_argument = t.prefix.ends_with(':');
        // "sim:bus.txt" matches by prefix and passes on "bus.txt"; "libftdi" must match whole and
        // passes an empty argument.
        if (takes_argument ? name.starts_with(t.prefix) : name == t.prefix)
            return t.open(name.substr(takes_argument ? t.prefix.size() : name.size()), out, error);
    }
    // The caller may pass null when it does not want the message.
    if (error) {
        *error = "unknown FTDI backend \"" + std::string(name) + "\" (known:";
        for (const Transport& t : kTransports)
            *error +=
                " \"" + std::string(t.prefix) + (t.prefix.ends_with(':') ? "FILE" : "") + "\"";
        *error += ")";
    }
    return false;
}

Backend default_backend() {
    const char* env = std::getenv("FERRANT_FTDI");
    // A variable that is set but empty selects the empty bus; only an unset one takes the default
    // name.
    std::string_view name = env ? std::string_view(env) : kDefaultName;
    Backend b;
    std::string error;
    if (!make_backend(name, &b, &error)) {
        std::fprintf(stderr, "FTDI: %s; no devices\n", error.c_str());
        // The empty name cannot fail, so b is filled in either way.
        make_backend("", &b, &error);
    }
    return b;
}

}  // namespace ferrant::platform::ftdi
