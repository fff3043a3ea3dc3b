// The "libftdi" connection: real bridges through libftdi1.
#pragma once

#include <string>
#include <string_view>

#include "platform/ftdi/backend.h"

namespace ferrant::platform::ftdi::libftdi {

// `argument` is empty; fails when libusb cannot be started.
bool open_backend(std::string_view argument, Backend* out, std::string* error);

}  // namespace ferrant::platform::ftdi::libftdi
