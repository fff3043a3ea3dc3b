// The SYSTem family: the error-queue queries.
#include "server/scpi/scpi-def.h"

namespace {

constexpr scpi::CommandRow kRows[] = {
    {":SYSTem:ERRor[:NEXT]?", scpi::SystemErrorNextQ, 0},
    {":SYSTem:ERRor:COUNt?", scpi::SystemErrorCountQ, 0},
};

}  // namespace

std::span<const scpi::CommandRow> scpi_system_rows() { return kRows; }
