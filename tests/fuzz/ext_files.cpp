// Fuzz target of the external-calibration readers: the input's files as the external
// files of a probe whose in-house calibration (serial 7, modes 0 and 3, generated once)
// loaded, so that every input reaches the checks against the in-house ranges.
#include "server/calibration/ext_files.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "server/calibration/cal_files.h"
#include "server/link/debug_flags.h"
#include "tests/fuzz/cal_input.h"

namespace {

using ferrant::test::CalKind;

constexpr int kSerial = 7;
const std::atomic<int> flags{DBG_CAL | DBG_CORR};

cal_file_list_t in_house_files() {
    ferrant::test::CalSetSpec spec =
        ferrant::test::default_cal_set(kSerial, ferrant::test::ExtForm::None);
    spec.modes = {0, 3};
    spec.tfpFreqs = {1e5, 1e8, 1e9, 6e9};
    spec.temFreqs = spec.tfpFreqs;
    spec.temperatures = {10, 40};
    spec.powers = {-30, -10, 10, 20};
    cal_file_list_t list;
    list.serial = kSerial;
    list.modes = spec.modes;
    for (const ferrant::test::CalFile& f : ferrant::test::make_cal_set(spec))
        list.files.push_back({f.name, f.text});
    return list;
}

// The in-house data set; loading external files replaces only its corrX.
cal_data_t& in_house() {
    static const std::unique_ptr<cal_data_t> data = [] {
        const cal_file_list_t list = in_house_files();
        auto d = std::make_unique<cal_data_t>();
        d->serial = kSerial;
        if (correctionLoad_TFP(list, *d, &flags) != 1 || correctionLoad_TEM(list, *d, &flags) != 1)
            std::abort();
        return d;
    }();
    return *data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    cal_file_list_t list;
    list.serial = kSerial;
    list.modes = {0, 3};
    list.files = ferrant::fuzz::split_cal_files(text, CalKind::Ext).files;
    if (correctionLoad_Ext(list, in_house(), &flags) == 1) ferrant::fuzz::check_loaded(in_house());
    return 0;
}
