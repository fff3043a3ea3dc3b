// make_cal_set: writes the default model calibration set of one probe into a
// calibration folder, as the probe folder sn<serial>/ or the archive sn<serial>.zip.
//
//   make_cal_set --serial N --out FOLDER [--zip] [--ext none|single|multi]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/cal_set.h"

namespace {

// Turns the command line into a serial, a target folder, an archive flag and an extension form,
// builds the whole calibration set in memory, then writes it as a folder or as a zip. Every
// argument error leaves through usage(), whose result 2 becomes the exit status. A failed write
// exits with 1 and prints the writer's message, and success exits with 0.
int usage() {
    fprintf(stderr,
            "usage: make_cal_set --serial N --out FOLDER [--zip] [--ext none|single|multi]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ferrant::test;
    // A serial of -1 marks the option as not given, since 0 is a valid serial.
    int serial = -1;
    std::filesystem::path out;
    bool zip = false;
    ExtForm ext = ExtForm::Multi;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option that needs a value but stands last matches no branch below and so ends in
        // usage().
        const bool hasValue = i + 1 < argc;
        if (arg == "--serial" && hasValue) {
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            // Text after the digits, as in "12x", stops strtol early and is refused. The upper
            // limit is the largest value that fits the 12-bit serial word of the probe stream.
            if (*end != '\0' || v < 0 || v > 4095) return usage();
            serial = static_cast<int>(v);
        } else if (arg == "--out" && hasValue) {
            out = argv[++i];
        } else if (arg == "--zip") {
            zip = true;
        } else if (arg == "--ext" && hasValue) {
            const std::string_view form = argv[++i];
            if (form == "none") {
                ext = ExtForm::None;
            } else if (form == "single") {
                ext = ExtForm::Single;
            } else if (form == "multi") {
                ext = ExtForm::Multi;
            } else {
                return usage();
            }
        } else {
            return usage();
        }
    }
    if (serial < 0 || out.empty()) return usage();

    const std::vector<CalFile> files = make_cal_set(default_cal_set(serial, ext));
    std::string error;
    std::error_code ec;
    // With an error_code this call reports failure without throwing; the exit status depends on
    // the write alone.
    std::filesystem::create_directories(out, ec);
    const std::string name = "sn" + std::to_string(serial);
    const bool written = zip ? write_cal_zip(out / (name + ".zip"), files, {}, &error)
                             : write_cal_folder(out, serial, files, &error);
    if (!written) {
        fprintf(stderr, "make_cal_set: %s\n", error.c_str());
        return 1;
    }
    printf("%s: %zu calibration files of probe %d\n", (out / (zip ? name + ".zip" : name)).c_str(),
           files.size(), serial);
    return 0;
}
