// Fuzz target of the in-house calibration readers: a probe's whole file list through
// the store's load (TFP, then TEM, then external files). The text before the first file
// line names the probe serial and its calibration modes, e.g. "7 0 3", as the store
// would take them from the file names.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "server/calibration/cal_store.h"
#include "server/link/debug_flags.h"
#include "tests/fuzz/cal_input.h"

namespace {

constexpr size_t kMaxModes = 16;

// The numbers of `head`, separated by anything else; negative and repeated modes are
// left out as the store leaves them out.
cal_file_list_t file_list(ferrant::fuzz::CalInput input) {
    cal_file_list_t list;
    std::string_view head = input.head;
    bool first = true;
    while (!head.empty()) {
        int n = 0;
        const auto [end, error] = std::from_chars(head.data(), head.data() + head.size(), n);
        if (error != std::errc()) {
            head.remove_prefix(1);
            continue;
        }
        head.remove_prefix(static_cast<size_t>(end - head.data()));
        if (first) {
            list.serial = n;
            first = false;
        } else if (n >= 0 && list.modes.size() < kMaxModes &&
                   std::find(list.modes.begin(), list.modes.end(), n) == list.modes.end()) {
            list.modes.push_back(n);
        }
    }
    list.files = std::move(input.files);
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const cal_file_list_t list =
        file_list(ferrant::fuzz::split_cal_files(text, ferrant::test::CalKind::Tfp));
    const std::atomic<int> flags{DBG_CAL | DBG_CORR};
    if (const auto loaded = correctionLoadModes(list.serial, list, &flags))
        ferrant::fuzz::check_loaded(*loaded);
    return 0;
}
