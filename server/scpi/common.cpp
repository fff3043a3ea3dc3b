// The IEEE 488.2 common commands and the server's *RST, *TST? and *EXIT.
#include <mutex>

#include "platform/os/clock.h"
#include "server/link/vexa.h"
#include "server/scpi/pprintf.h"
#include "server/scpi/scpi-def.h"

namespace {

// Hands the reload to main and waits for it. The caller holds listLock; it is released
// for the wait, since main needs it to close the units, and taken again before return.
int SCPI_CoreReset(scpi::Context& ctx) {
    vexa_list_t& list = scpi_list(ctx);
    list.resetRequest = 1;
    list.listLock.unlock();
    while (list.resetRequest.load() != 0 && list.exitRequest.load() != 1) {
        ferrant::platform::os::sleep_ms(100);
    }
    list.listLock.lock();
    const int serial = list.dev.empty() ? 0 : list.dev.front()->ciSerial;
    setPromptString(serial > 0 ? serial : 0, 0, 3);
    return 1;
}

int My_CoreTstQ(scpi::Context& ctx) {
    scpi::ResultInt32(ctx, 0);
    return 1;
}

int SCPI_Exit(scpi::Context& ctx) {
    scpi_list(ctx).exitRequest = 1;
    return 1;
}

constexpr scpi::CommandRow kRows[] = {
    {"*CLS", scpi::CoreCls, 0},   {"*ESE", scpi::CoreEse, 0},   {"*ESE?", scpi::CoreEseQ, 0},
    {"*ESR?", scpi::CoreEsrQ, 0}, {"*IDN?", scpi::CoreIdnQ, 0}, {"*OPC", scpi::CoreOpc, 0},
    {"*OPC?", scpi::CoreOpcQ, 0}, {"*RST", SCPI_CoreReset, 0},  {"*SRE", scpi::CoreSre, 0},
    {"*SRE?", scpi::CoreSreQ, 0}, {"*STB?", scpi::CoreStbQ, 0}, {"*TST?", My_CoreTstQ, 0},
    {"*WAI", scpi::CoreWai, 0},   {"*EXIT", SCPI_Exit, 0},
};

}  // namespace

std::span<const scpi::CommandRow> scpi_common_rows() {
    return kRows;
}
