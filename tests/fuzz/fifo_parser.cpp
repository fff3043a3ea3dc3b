// Fuzz target of the FIFO word parser: a fresh unit (on the fake clock, so a pass without
// whole words does not sleep) gets the input as FIFO reads and parses after each read.
//
// Input: byte 0 sets the scene, byte 1 the read size (0: everything in one read), the
// rest is the byte stream. Byte 0, bits 3..0: the requested mode; bit 4: laser off, so
// every word resets; bit 5: a valid look-up table; bit 6: the filters on; bit 7: an older
// table too, whose last sample is the second triple. The ring starts three bytes before
// its end, so words straddle the wrap.
#include "server/link/fifo_parser.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "server/calibration/amplitude_table.h"
#include "server/calibration/lut.h"
#include "server/calibration/statistics.h"
#include "server/link/regdefs.h"
#include "server/link/vexa.h"
#include "server/link/vexa_list.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fifo_words.h"
#include "tests/support/synthetic_lut.h"

namespace {

using ferrant::test::push_newest_lut;

// One table built once: making one costs more than a whole parse.
// The squared-amplitude table every listed unit's statistics file through.
const vexa_list_t& amplitude_list() {
    static const std::unique_ptr<vexa_list_t> list = [] {
        auto l = std::make_unique<vexa_list_t>();
        initLutE2(*l);
        return l;
    }();
    return *list;
}

std::unique_ptr<lut_t> table_copy() {
    static const std::unique_ptr<lut_t> proto = ferrant::test::synthetic_lut(0, 1e8, 2000);
    return std::make_unique<lut_t>(*proto);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t scene = data[0];
    const size_t readSize = data[1] == 0 ? size : data[1];
    const std::span<const uint8_t> stream(data + 2, size - 2);

    ferrant::test::FakeClock clock;
    std::atomic<int> debug{0};
    auto unit = std::make_unique<vexa_t>();
    vexa_t& v = *unit;
    v.ciSerial = 4711;
    v.serialText = "4711";
    statisticsAttach(v.stat, amplitude_list());
    Vexa_MemInit(v, &debug, true);
    Vexa_setRegisterValue(v, regdef::TOEN, (scene & 0x10) != 0 ? 0 : 1);
    Vexa_setRegisterValue(v, regdef::MOD, scene & 0xF);
    if ((scene & 0x80) != 0) push_newest_lut(v.corr, table_copy()).position = 1;
    if ((scene & 0x20) != 0) push_newest_lut(v.corr, table_copy());
    if ((scene & 0x40) != 0) {
        v.lpFrequency = 1000;
        v.vbw = 10000;
        v.accelLpFrequency = 5;
        v.accelCoeff = 0.9;
    }
    v.usbFifoWpos = v.usbFifoRpos = static_cast<int>(v.usbFifoMask - 2);

    for (size_t at = 0; at < stream.size(); at += readSize) {
        ferrant::test::push_fifo(v, stream.subspan(at, std::min(readSize, stream.size() - at)));
        Vexa_ProcessFifo(v);
    }
    Vexa_CheckSawtooth(v);
    return 0;
}
