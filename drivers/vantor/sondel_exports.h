// The entry points of libSondel.so: the class's programmatic identifier and a factory that
// creates an instance on the suite's services and releases it.
#pragma once

#include "platform/com/interfaces.h"

extern "C" {

// "Vantor_Sondel.clsSondel"
const char* Sondel_ProgID();
// A new instance; `host` and the objects it names must outlive it.
ferrant::platform::com::_clsSondel* Sondel_Create(const ferrant::platform::com::HostServices* host);
// Closes the instance's VISA session and frees it; null is ignored.
void Sondel_Release(ferrant::platform::com::_clsSondel* instance);

}  // extern "C"
