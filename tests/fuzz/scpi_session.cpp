// Fuzz target of the server's whole command table: a session of commands, one a line,
// dispatched in-process on the console's context under the list lock, as the console
// does, against a virtual unit with a finished record of 1000 samples and slow entries
// whose probe, kProbe, has a calibration set in the store. Every input starts from the
// same state on a fake clock; the exit request is set, so that every wait ends at its
// first step.
//
// "@" and a character stand for a number at the edge of some type, so mutations reach
// 2^31, 2^63, 1e308 and NaN in any parameter, and the smallest counts and the record's
// length too: "@0" to "@9" and "@a" to "@j" are the entries of kEdges, any other
// character picks the entry of its value modulo their number. Lines
// that would add a virtual unit are left out: that starts an acquisition thread, which
// a fuzz run cannot keep in step.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "scpi/scpi.h"
#include "server/calibration/amplitude_table.h"
#include "server/calibration/cal_store.h"
#include "server/calibration/statistics.h"
#include "server/link/regdefs.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "server/scpi/command_shared.h"
#include "server/scpi/list_access.h"
#include "server/scpi/scpi-def.h"
#include "tests/calibration/cal_fixture.h"
#include "tests/support/cal_set.h"
#include "tests/support/command_capture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/server_process.h"
#include "tests/support/trigger_record.h"

namespace {

constexpr int kProbe = 1234;

constexpr std::string_view kEdges[] = {
    "0",
    "-1",
    "2147483648",
    "4294967296",
    "9007199254740992",
    "9223372036854775808",
    "1e308",
    "NAN",
    "INF",
    "-INF",
    "-2147483649",
    "18446744073709551616",
    "-9223372036854775809",
    "4.7e18",
    "1e-308",
    "65536",
    "1",
    "2",
    "1000",
    "-0.5",
};

// The unit-adding command, matched by the library itself in a table of its rows alone.
int Adds(scpi::Context& ctx) {
    *static_cast<bool*>(ctx.user) = true;
    return 1;
}

class AddGate {
  public:
    AddGate() {
        for (const scpi::CommandRow& row : scpi_commands()) {
            if (std::string_view(row.pattern) == ":VIRTual:CONnect")
                rows_.push_back({row.pattern, Adds, 0});
        }
        scpi::Init(ctx_, rows_, kQuiet, {}, &matched_);
    }
    bool adds(std::string_view line) {
        matched_ = false;
        scpi::Parse(ctx_, line);
        scpi::ErrorClear(ctx_);
        return matched_;
    }

  private:
    static constexpr scpi::Interface kQuiet{nullptr, nullptr};
    std::vector<scpi::CommandRow> rows_;
    scpi::Context ctx_;
    bool matched_ = false;
};

std::string_view edge(char c) {
    const auto u = static_cast<uint8_t>(c);
    const size_t index = c >= '0' && c <= '9' ? u - '0' : c >= 'a' && c <= 'z' ? u - 'a' + 10 : u;
    return kEdges[index % std::size(kEdges)];
}

std::string expanded(std::string_view line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '@' && i + 1 < line.size()) {
            out += edge(line[++i]);
        } else {
            out += line[i];
        }
    }
    return out;
}

// Empties the folder the session's files go to (stream recordings, list files) after
// every input; the folder itself goes at exit.
void empty_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        std::filesystem::remove_all(entry.path(), ec);
}

// The console's context bound to `shared` with an empty queue. The table's index is
// built once, on a list of its own, since building it costs more than a whole session.
void bind_console(command_shared_t& shared) {
    static const bool bound = [] {
        static vexa_list_t binding;
        ferrant::test::bind_server_contexts(binding);
        return true;
    }();
    (void)bound;
    init_tcp_com_VexaList_structure(&shared.list);
    scpi::Context& ctx = scpi_context_terminal;
    ctx.user = &shared;
    scpi::ErrorClear(ctx);
    ctx.ese = ctx.esr = ctx.sre = 0;
}

// The calibration data of kProbe, loaded once and lent to every session's store.
std::unique_ptr<cal_data_t>& probe_calibration() {
    static std::unique_ptr<cal_data_t> data = [] {
        const ferrant::test::CalSetSpec spec = ferrant::test::default_cal_set(kProbe);
        const std::atomic<int> flags{0};
        auto loaded = correctionLoadModes(
            kProbe, ferrant::test::file_list(kProbe, spec.modes, ferrant::test::make_cal_set(spec)),
            &flags);
        if (!loaded || loaded->check != 1) std::abort();
        return loaded;
    }();
    return data;
}

void add_unit(vexa_list_t& list) {
    auto unit = std::make_unique<vexa_t>();
    vexa_t& v = *unit;
    v.ciSerial = 501;
    v.serialText = "501";
    v.fpSerial = kProbe;
    // What the handlers reach through the unit: the store, the save folder, the
    // statistics' amplitude table and the common stream start.
    Vexa_MemInit(v, &list.debugFlags, true);
    v.corrList = &list.corrList;
    v.savePath = &list.savePath;
    statisticsAttach(v.stat, list);
    v.stream.startLock = &list.streamLock;
    v.stream.sharedStart = &list.streamStartTime;
    Vexa_setRegisterValue(v, regdef::TOEN, 1);
    list.dev.push_back(std::move(unit));
    ferrant::test::DoneRecord(1000)
        .lf({1, 4012, 168, 84, 2040, 0, 1815, 0})
        .lf({2, 0, 2048, 3928, 2072, 0, 2815, 0})
        .apply(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ferrant::test::FakeClock clock;
    static AddGate gate;
    static const ferrant::test::TempDir folder;

    auto list = std::make_unique<vexa_list_t>();
    list->exitRequest = 1;
    list->savePath = folder.path().string();
    initLutE2(*list);
    list->corrList.calData.push_back(std::move(probe_calibration()));
    command_shared_t shared(*list);
    bind_console(shared);
    add_unit(*list);
    list->selected = 0;

    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        const std::string line = expanded(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        if (gate.adds(line)) continue;
        std::lock_guard lock(list->listLock);
        scpi::Parse(scpi_context_terminal, line);
    }
    fflush(stdout);

    probe_calibration() = std::move(list->corrList.calData.front());
    VexaCloseAll(*list);
    init_tcp_com_VexaList_structure(nullptr);
    empty_folder(folder.path());
    return 0;
}
