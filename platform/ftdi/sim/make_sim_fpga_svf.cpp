// make_sim_fpga_svf: writes the SVF text that loads the simulated unit FPGA with an
// image of a given revision, for the firmware archive and for tests.
//
//   make_sim_fpga_svf [--revision N] [--payload BYTES] [OUTPUT]
//
// Defaults: revision 10520, a payload that makes the text about 600 KB, "top.svf".
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/ftdi/sim/fpga_image.h"

namespace {

namespace image = ferrant::platform::ftdi::sim::image;

bool parse(std::string_view text, uint64_t max, uint64_t* out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && end == text.data() + text.size() && *out <= max;
}

int usage() {
    std::fprintf(stderr, "usage: make_sim_fpga_svf [--revision N] [--payload BYTES] [OUTPUT]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t revision = image::kDefaultRevision;
    uint64_t payload = image::kDefaultPayloadSize;
    std::string output = "top.svf";
    bool have_output = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if ((arg == "--revision" || arg == "--payload") && i + 1 < argc) {
            bool ok = arg == "--revision"
                          ? parse(argv[++i], 0xFFFF, &revision)
                          : parse(argv[++i],
                                  image::kMaxImageSize - image::kHeaderSize - image::kTrailerSize,
                                  &payload);
            if (!ok) return usage();
        } else if (!have_output && !arg.starts_with("-")) {
            output = arg;
            have_output = true;
        } else {
            return usage();
        }
    }
    std::string text = image::svf(static_cast<uint16_t>(revision), payload);
    std::FILE* f = std::fopen(output.c_str(), "wb");
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "make_sim_fpga_svf: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
