// The field-monitor entry points that libFerrant_1v2.so exports to the Polvane suite,
// by these unmangled names, with the caller removing the arguments. The suite opens the
// VISA session (as a rule a raw socket to the server's SCPI port), sets its time-out and
// termination character, and passes it on every call; the driver keeps nothing between
// calls. A test host looks the names up with dlsym and calls them through these types.
#pragma once

#include <cstdint>

#include "platform/visa/visa.h"

extern "C" {

// The entry points whose arguments are ignored: they take any argument list and
// return 0.
int32_t Close(...);
int32_t ConfigureChannel(...);
int32_t ConfigureCorrection(...);
int32_t ConfigurePulse(...);
int32_t Initialize(...);
int32_t Reset(...);

// Copies "1.00" and its terminating zero into `text` of `size` bytes: 0. EINVAL when
// `text` is null or `size` is below 1; ERANGE when `size` is below 5, `text` then
// holding an empty text.
int32_t GetDriverRevision(char* text, int32_t size);

// Writes 0 into `options`: 0.
int32_t GetOptions(int32_t ignored, int32_t* options);

// Sends "syst:freq <Hz with six decimals>\n" and reads nothing: the status of the
// write. A frequency whose text does not fit the 100-byte command (only values far
// beyond any probe's range) is not sent: VI_ERROR_INV_LENGTH.
ferrant::platform::visa::ViStatus SetFrequency(ferrant::platform::visa::ViSession vi,
                                               double frequency_hz);

// Sends "meas:e:all?\n" and reads until the reply holds "\r\n"; x, y and z get the first
// three numbers (V/m). Each output not read stays a quiet NaN with the sign bit set:
// all three when the reply holds "NAN" or any VISA call fails. The eleven 32-bit words
// between the session and the outputs are never read. Result: the status of the last
// read, or the failing call's; VI_ERROR_IO when 99 bytes came without "\r\n".
ferrant::platform::visa::ViStatus ReadData(ferrant::platform::visa::ViSession vi, int32_t skip1,
                                           int32_t skip2, int32_t skip3, int32_t skip4,
                                           int32_t skip5, int32_t skip6, int32_t skip7,
                                           int32_t skip8, int32_t skip9, int32_t skip10,
                                           int32_t skip11, double* x, double* y, double* z);

}  // extern "C"
