// The fourteen entry points of libTalvorProbe.so, the Talvor suite's driver of the field
// probe through the measurement server. The exports take the host's instrument link;
// those ending in _VISA talk through it, the others over the driver's own connection to
// the address the link reports. Results are 1 for success and 0 otherwise.
#pragma once

#include "drivers/talvor/comm.h"

extern "C" {

using ferrant::talvor::CComm;

int CHECK_TRIG_STAT_VISA(CComm* link, const char* wait_seconds);
int GetNbValues();
// *value = result value [*index] (magnitude, X, Y, Z) when the index is valid.
void GetValue(int* index, double* value);
int LASER_ON(CComm* link, int unused);
int LASER_ON_VISA(CComm* link, int unused);
int READ(CComm* link, const char* unused);
int READ_X(CComm* link, const char* unused);
int READ_Y(CComm* link, const char* unused);
int READ_Z(CComm* link, const char* unused);
int SEND(CComm* link, const char* command);
int SET_MODE_VISA(CComm* link, const char* mode);
// The host's window, owner of every box.
void SetMainWnd(void* window);
int TERMINATE(int unused1, int unused2);
// 0 when `text` contains "1", else 1.
int TERMINATION_VISA(CComm* link, const char* text);
}
