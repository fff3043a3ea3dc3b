// Discovery of Vexa units on the USB bus, once a second from main: the data channels
// are picked from the FTDI device list by their description, a new unit's FPGA is
// brought to the server's firmware revision and the unit is started, all without the
// list lock so that commands go on; it joins the sorted list once its first register
// bank has come. A unit that fails to start is tried again at growing intervals. Also
// the unit table, which assigns the statistics and stream master.
#pragma once

#include <string_view>

struct vexa_t;
struct vexa_list_t;

// One poll; called by main without listLock. Prints the unit table when units came.
void VexaFindNew(vexa_list_t& list);

// The enumeration; leaves the number of units added and running in `newCICount`. Runs
// only when the device count or the number of data channels differs from the listed
// units; a unit whose start failed is skipped until its retry time has come.
void Windows_VexaFindNew(vexa_list_t& list);

// Index of the listed unit whose serial is `serialText` read as a decimal number, or -1
// after remembering the serial in `newCI`. Caller holds listLock.
int isFoundCINewCi(vexa_list_t& list, std::string_view serialText);

// Prepares a new unit; for a real unit checks its firmware revision and uploads the
// list's image when it differs. 1 when the unit may be added, 0 when it must be
// dropped. Runs without listLock.
int InitNewVexaDevice(vexa_list_t& list, vexa_t& vexa, bool isVirtual, int debugWord);

// Prints the unit table; the first running real unit becomes statistics and stream
// master, all other running units not. Caller holds listLock.
void VexaPrintTable(vexa_list_t& list);
