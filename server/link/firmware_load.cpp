// Unpacking the embedded firmware archive, one step of the zip reader at a time, each
// with the line that names it when it fails.
#include "server/link/firmware_load.h"

#include <climits>
#include <cstdio>

#include "ziparchive/ziparchive.h"

namespace {

int failed(int code, const char* what) {
    fprintf(stderr, "fw_load(), %s failed.\n", what);
    return code;
}

// Steps 1 to 10 into `image`; the caller drops the image on failure.
int unpack(std::span<const uint8_t> archive, CBuffer<uint8_t>& image, int& size) {
    ziparchive::MemoryStream stream;
    if (!stream.create(archive)) return failed(1, "mz_stream_mem_create");
    if (!stream.open()) return failed(2, "mz_stream_open");
    ziparchive::Archive zip;
    if (!zip.open(stream)) return failed(3, "mz_zip_open");
    if (!zip.goto_first_entry()) return failed(4, "mz_zip_goto_first_entry");
    ziparchive::EntryInfo info;
    if (!zip.entry_info(info)) return failed(5, "mz_zip_entry_get_info");
    // The size is kept as an int; a larger entry cannot be held.
    if (info.size > INT_MAX) return failed(6, "firmware allocate");
    image = alloc_zeroed<uint8_t>(info.size);
    if (!image) return failed(6, "firmware allocate");
    if (!zip.entry_read_open()) return failed(7, "mz_zip_entry_read_open");
    const int64_t got = zip.entry_read({image.get(), static_cast<size_t>(info.size)});
    if (got != static_cast<int64_t>(info.size)) return failed(8, "mz_zip_entry_read");
    if (!zip.entry_close()) return failed(9, "mz_zip_entry_close");
    if (!zip.close()) return failed(10, "mz_zip_close");
    size = static_cast<int>(info.size);
    return 0;
}

}  // namespace

int fw_unpack(std::span<const uint8_t> archive, CBuffer<uint8_t>& image, int& size) {
    image.reset();
    size = 0;
    const int rc = unpack(archive, image, size);
    if (rc != 0) image.reset();
    return rc;
}

int fw_load(CBuffer<uint8_t>& image, int& size, int& revision) {
    image.reset();
    size = 0;
    revision = 0;
    const uint8_t* archive = nullptr;
    int archiveSize = 0;
    fw_zip(&archive, &archiveSize, &revision);
    return fw_unpack({archive, static_cast<size_t>(archiveSize)}, image, size);
}
