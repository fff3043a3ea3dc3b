// Fuzz entry point: plays arbitrary bytes as SVF against the simulated target. The
// target's clock budget keeps huge lengths and counts from running for long.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "svf/svf.h"
#include "tests/svf/sim_tap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    svf::test::SimTap sim(std::string_view(reinterpret_cast<const char*>(data), size));
    sim.dr_capture = {1, 0, 1, 1, 0, 0, 1, 0};
    sim.pulse_budget = 1 << 16;
    svf::play(sim.host());
    return 0;
}
