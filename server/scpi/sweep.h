// The sweep chunk of the one-character request "3", built by the SWeep family.
#pragma once

#include <cstddef>

#include "scpi/scpi.h"

struct vexa_t;

// Builds the request's sweep chunk of `unit` (the list's selected entry; null when it is
// gone) at the start of the shared sweep reply buffer; its length in bytes.
size_t buildBinSweepBuffer(scpi::Context& ctx, vexa_t* unit);
