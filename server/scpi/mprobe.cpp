// The MProbe family: multi-probe sets and what their units answer together. So far it
// holds the serial queries that answer per addressed unit through the MEASure and
// SYSTem handlers; the first two serial aliases (:MProbe:GET? and :MProbe:GETCi?) stand
// in those families' rows.
#include <span>

#include "server/scpi/measure.h"
#include "server/scpi/scpi-def.h"

namespace {

constexpr scpi::CommandRow kRows[] = {
    {":MProbe:FPSerial?", SCPI_MeasureProbeSerialNumberQ, 0},
    {":MProbe:CISerial?", SCPI_SystemSerialGetQ, 0},
};

}  // namespace

std::span<const scpi::CommandRow> scpi_mprobe_rows() {
    return kRows;
}
