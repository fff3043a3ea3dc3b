// The server's command table in-process on the console's parser context, against
// listed units without acquisition threads: each unit's probe ready or not, its
// correction attached to a synthetic table or not, and its values set by the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/link/regdefs.h"
#include "server/link/vexa.h"
#include "server/scpi/list_access.h"
#include "server/scpi/scpi-def.h"
#include "server/scpi/tcp_com.h"
#include "tests/support/command_capture.h"
#include "tests/support/synthetic_lut.h"

namespace measure_test {

// Table slope: axis a maps code c to (a + 1)·(c + 1) V/m, exact in a float.
constexpr double kScale = 1000.0;

// Attaches a valid synthetic table for `mode` and `frequency`.
inline lut_t& calibrate(vexa_t& unit, int mode = 0, double frequency = 1e8, double scale = kScale) {
    unit.actMode = mode;
    unit.frequency = frequency;
    return ferrant::test::push_newest_lut(unit.corr,
                                          ferrant::test::synthetic_lut(mode, frequency, 0, scale));
}

class MeasureTest : public ::testing::Test {
  protected:
    void SetUp() override { ferrant::test::bind_server_contexts(list); }
    void TearDown() override { init_tcp_com_VexaList_structure(nullptr); }

    // A unit whose register fields live in its mirror, with the probe on-line or not.
    vexa_t& add_unit(int serial, bool probeReady = true) {
        auto unit = std::make_unique<vexa_t>();
        unit->ciSerial = serial;
        unit->debugFlags = &list.debugFlags;
        unit->virt = std::make_unique<virt_t>();
        Vexa_setRegisterValue(*unit, regdef::TOEN, probeReady ? 1 : 0);
        unit->fpSerial = serial + 1000;
        list.dev.push_back(std::move(unit));
        return *list.dev.back();
    }

    // Runs `command` on the console's context; the reply without its line end.
    std::string run(const std::string& command) {
        std::string out = ferrant::test::run_command(scpi_context_terminal, command).reply;
        if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0)
            out.resize(out.size() - 2);
        return out;
    }

    size_t errors() { return scpi::ErrorCount(scpi_context_terminal); }

    vexa_list_t list;
};

}  // namespace measure_test
