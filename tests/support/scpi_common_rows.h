// The smallest SCPI table a client can work with, as the tests build theirs: the
// IEEE 488.2 common commands with the SCPI library's own handlers, in the order the
// server lists them, then the two error queries.
#pragma once

#include <span>

#include "scpi/scpi.h"

namespace ferrant::test {

inline constexpr scpi::CommandRow kCommonTable[] = {
    {"*CLS", scpi::CoreCls, 0},
    {"*ESE", scpi::CoreEse, 0},
    {"*ESE?", scpi::CoreEseQ, 0},
    {"*ESR?", scpi::CoreEsrQ, 0},
    {"*IDN?", scpi::CoreIdnQ, 0},
    {"*OPC", scpi::CoreOpc, 0},
    {"*OPC?", scpi::CoreOpcQ, 0},
    {"*RST", scpi::CoreRst, 0},
    {"*SRE", scpi::CoreSre, 0},
    {"*SRE?", scpi::CoreSreQ, 0},
    {"*STB?", scpi::CoreStbQ, 0},
    {"*TST?", scpi::CoreTstQ, 0},
    {"*WAI", scpi::CoreWai, 0},
    {":SYSTem:ERRor[:NEXT]?", scpi::SystemErrorNextQ, 0},
    {":SYSTem:ERRor:COUNt?", scpi::SystemErrorCountQ, 0},
};

// The common commands alone: the table without its error queries.
inline constexpr std::span<const scpi::CommandRow> kCommonCommands(kCommonTable,
                                                                   std::size(kCommonTable) - 2);

}  // namespace ferrant::test
