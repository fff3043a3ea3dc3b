// The FPGA image the server carries: a zip archive embedded in the program at build
// time, holding the SVF file "top.svf", and its unpacking into the unit list at start.
#pragma once

#include <cstdint>
#include <span>

#include "server/link/buffer.h"

// The embedded archive and the firmware revision it holds. Defined by the source that
// the build generates from the SVF file.
void fw_zip(const uint8_t** image, int* size, int* revision);

// Releases `image`, then unpacks the embedded archive into it: `size` is the SVF text's
// size, `revision` the one fw_zip gives. Returns 0, or the failing step 1 to 10 (as
// fw_unpack) after its line on standard error.
int fw_load(CBuffer<uint8_t>& image, int& size, int& revision);

// Unpacks the first entry of `archive` into a new `image` of `size` bytes. Returns 0,
// or the failing step: 1 memory stream, 2 stream open, 3 archive open, 4 first entry,
// 5 entry information, 6 image allocation, 7 entry open, 8 entry read, 9 entry close
// (the entry's checksum is checked there), 10 archive close. After a failure the image
// is empty and the size 0.
int fw_unpack(std::span<const uint8_t> archive, CBuffer<uint8_t>& image, int& size);
