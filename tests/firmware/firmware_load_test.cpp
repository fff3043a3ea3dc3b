// The embedded firmware archive and its unpacking: the image the build packed, and each
// failure step that a damaged archive can reach, with its line and an empty result.
#include "server/link/firmware_load.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "platform/ftdi/sim/fpga_image.h"
#include "tests/ziparchive/zip_bytes.h"

namespace {

using zip_bytes::Bytes;
using zip_bytes::bytes_of;

// The view points into the buffer, so it holds only until `image` is replaced or released. The
// length comes from `size`, so nothing depends on a terminating zero.
std::string_view text_of(const CBuffer<uint8_t>& image, int size) {
    return {reinterpret_cast<const char*>(image.get()), static_cast<size_t>(size)};
}

TEST(FirmwareLoad, UnpacksTheEmbeddedImage) {
    CBuffer<uint8_t> image = alloc_zeroed<uint8_t>(16);  // a previous image is replaced
    int size = 16;
    int revision = 0;
    testing::internal::CaptureStderr();
    ASSERT_EQ(fw_load(image, size, revision), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(revision, FERRANT_FIRMWARE_REVISION);
    ASSERT_TRUE(image);
    ASSERT_GT(size, 0);
    std::string_view text = text_of(image, size);
    // SVF: comments and statements ended by ';', with scans.
    EXPECT_TRUE(text.starts_with("//") || text.starts_with("!") || text.starts_with("TRST") ||
                text.starts_with("HDR") || text.starts_with("ENDIR"))
        << text.substr(0, 40);
    EXPECT_NE(text.find("SIR "), std::string_view::npos);
    EXPECT_NE(text.find("SDR "), std::string_view::npos);

    const uint8_t* archive = nullptr;
    int archiveSize = 0;
    int archiveRevision = 0;
    fw_zip(&archive, &archiveSize, &archiveRevision);
    EXPECT_EQ(archiveRevision, revision);
    EXPECT_LT(archiveSize, size);  // deflated
    // The zip local file header signature: the embedded bytes begin with the first entry, with
    // nothing in front of it.
    EXPECT_EQ(std::memcmp(archive, "PK\3\4", 4), 0);

    // Only the simulator's image can be generated again here and compared byte for byte. For
    // another image the checks above on its form have to do.
    if (FERRANT_FIRMWARE_IS_SIM) {
        namespace image_ns = ferrant::platform::ftdi::sim::image;
        EXPECT_EQ(text, image_ns::svf(FERRANT_FIRMWARE_REVISION, image_ns::kDefaultPayloadSize));
    }
}

// 66 bytes that are unpacked and compared here, never played.
const std::string kSvf = "// test image\nSTATE RESET;\nSIR 6 TDI (01);\nSDR 32 TDI (00000000);\n";

// `archive` is a function, so each damaged archive is built when its test runs. `code` is the
// number of the failing step, and `line` is everything that may appear on stderr.
struct FailureRow {
    const char* name;
    Bytes (*archive)();
    int code;
    const char* line;
    friend void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.name; }
};

// One entry holding `kSvf`. With `deflate` false its data is stored as it is, which the rows that
// falsify the size use.
Bytes packed(bool deflate = true) {
    return zip_bytes::pack({{"top.svf", bytes_of(kSvf), deflate}});
}

class FirmwareUnpack : public testing::TestWithParam<FailureRow> {};

TEST_P(FirmwareUnpack, FailsAtTheDamagedStep) {
    const FailureRow& row = GetParam();
    Bytes archive = row.archive();
    // Buffer and size start out filled, so the test shows that a failure clears them rather than
    // leaving the caller's old image in place.
    CBuffer<uint8_t> image = alloc_zeroed<uint8_t>(8);
    int size = 8;
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_unpack(archive, image, size), row.code);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.line);
    EXPECT_FALSE(image);
    EXPECT_EQ(size, 0);
}

// The rows follow the order of the steps, each archive being intact up to the step it must fail
// at. Names may contain spaces because no name generator is passed, so they serve only for
// printing.
INSTANTIATE_TEST_SUITE_P(
    Steps, FirmwareUnpack,
    testing::Values(FailureRow{"not an archive", [] { return Bytes(300, 0x42); }, 3,
                               "fw_load(), mz_zip_open failed.\n"},
                    FailureRow{"no entry", zip_bytes::empty_archive, 4,
                               "fw_load(), mz_zip_goto_first_entry failed.\n"},
                    FailureRow{"size beyond an int",
                               [] {
                                   Bytes a = packed(false);
                                   // 0x80000000 is one more than the largest 32-bit int,
                                   // 2147483647, so the size has to be refused before any memory
                                   // is asked for.
                                   zip_bytes::patch(a, zip_bytes::kUnpackedSize, 0x80000000u);
                                   return a;
                               },
                               6, "fw_load(), firmware allocate failed.\n"},
                    FailureRow{"unknown method",
                               [] {
                                   Bytes a = packed();
                                   // The entry is still found and its size is still good; the
                                   // unknown method shows only when the entry is opened for
                                   // reading.
                                   zip_bytes::patch(a, zip_bytes::kMethod, 77);
                                   return a;
                               },
                               7, "fw_load(), mz_zip_entry_read_open failed.\n"},
                    FailureRow{"data shorter than its size",
                               [] {
                                   Bytes a = packed(false);
                                   // The header promises 76 bytes while 66 are stored, so the read
                                   // comes up short.
                                   zip_bytes::patch(a, zip_bytes::kUnpackedSize,
                                                    static_cast<uint32_t>(kSvf.size() + 10));
                                   return a;
                               },
                               8, "fw_load(), mz_zip_entry_read failed.\n"},
                    FailureRow{"wrong checksum",
                               [] {
                                   Bytes a = packed();
                                   // The data itself unpacks in full and the checksum is judged
                                   // only at the close. By then the buffer is filled, and it must
                                   // still be given up.
                                   zip_bytes::patch(a, zip_bytes::kCrc, 0xDEADBEEF);
                                   return a;
                               },
                               9, "fw_load(), mz_zip_entry_close failed.\n"}));

// Starts from an empty buffer, unlike the test of the embedded image, and shows that a further
// entry is neither appended nor taken instead.
TEST(FirmwareUnpackBytes, TakesTheFirstEntryWhole) {
    const std::string other = "second entry";
    Bytes archive = zip_bytes::pack({{"top.svf", bytes_of(kSvf)}, {"other", bytes_of(other)}});
    CBuffer<uint8_t> image;
    int size = 0;
    ASSERT_EQ(fw_unpack(archive, image, size), 0);
    EXPECT_EQ(text_of(image, size), kSvf);
}

}  // namespace
