// The in-memory zip reader step by step: walking entries, reading them whole or in
// pieces, and each step failing on the archive damage that belongs to it.
#include "ziparchive/ziparchive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ziparchive/zip_bytes.h"

namespace {

using zip_bytes::Bytes;
using zip_bytes::bytes_of;

// 33120 characters that repeat every 256 lines. The repetition lets deflate shrink the text below
// a quarter, and the length makes reading in pieces take many calls.
const std::string kText = [] {
    std::string s;
    for (int i = 0; i < 2000; ++i) s += "SDR 8 TDI (" + std::to_string(i % 256) + ");\n";
    return s;
}();
// Short and distinctive, so it can be searched for in the raw archive bytes.
const std::string kSmall = "sn12 calibration, stored";

// An opened stream and archive on `bytes`.
struct Opened {
    // The chain stops at the first step that fails, so ok means all three succeeded. Tests assert
    // it before they touch the archive.
    explicit Opened(const Bytes& bytes) {
        ok = stream.create(bytes) && stream.open() && archive.open(stream);
    }
    // Declared ahead of the archive opened on it, so the stream is destroyed last.
    ziparchive::MemoryStream stream;
    ziparchive::Archive archive;
    bool ok = false;
};

// The current entry read whole through a buffer of its declared size.
std::string read_whole(ziparchive::Archive& a) {
    // The declared size must be known before the buffer is made, and the entry must already be the
    // current one.
    ziparchive::EntryInfo info;
    EXPECT_TRUE(a.entry_info(info));
    EXPECT_TRUE(a.entry_read_open());
    std::string data(info.size, '\0');
    EXPECT_EQ(a.entry_read({reinterpret_cast<uint8_t*>(data.data()), data.size()}),
              static_cast<int64_t>(info.size));
    // Closing after a full read also verifies the checksum, so this covers the contents as well as
    // the state.
    EXPECT_TRUE(a.entry_close());
    return data;
}

TEST(ZipArchive, WalksEntriesInOrderWithNamesSizesAndContents) {
    // The third field chooses deflate; false stores the bytes unchanged, and leaving it out
    // compresses.
    Bytes archive = zip_bytes::pack(
        {{"top.svf", bytes_of(kText)}, {"sn12/sn12_x.csv", bytes_of(kSmall), false}});
    Opened o(archive);
    ASSERT_TRUE(o.ok);
    ASSERT_TRUE(o.archive.goto_first_entry());
    ziparchive::EntryInfo info;
    ASSERT_TRUE(o.archive.entry_info(info));
    EXPECT_EQ(info.name, "top.svf");
    EXPECT_EQ(info.size, kText.size());
    // The helper opens and closes the entry itself, so none is left open when the walk moves on.
    EXPECT_EQ(read_whole(o.archive), kText);
    ASSERT_TRUE(o.archive.goto_next_entry());
    ASSERT_TRUE(o.archive.entry_info(info));
    EXPECT_EQ(info.name, "sn12/sn12_x.csv");
    EXPECT_EQ(info.size, kSmall.size());
    EXPECT_EQ(read_whole(o.archive), kSmall);
    // Past the last entry the step reports false, and the archive can still be closed.
    EXPECT_FALSE(o.archive.goto_next_entry());
    EXPECT_TRUE(o.archive.close());
    // Deflate made the text smaller; the stored entry is there verbatim.
    EXPECT_LT(archive.size(), kText.size() / 4);
    EXPECT_NE(std::string(archive.begin(), archive.end()).find(kSmall), std::string::npos);
}

TEST(ZipArchive, ReadsInPiecesUpToTheEnd) {
    Bytes archive = zip_bytes::pack({{"top.svf", bytes_of(kText)}});
    Opened o(archive);
    ASSERT_TRUE(o.ok);
    ASSERT_TRUE(o.archive.goto_first_entry());
    ASSERT_TRUE(o.archive.entry_read_open());
    std::string got;
    uint8_t piece[1000];
    // A positive result is the number of bytes delivered, and only those are appended, as the last
    // piece is shorter: 33120 bytes need at least 34 calls. Both the end (0) and an error (-1)
    // leave the loop; the comparison below tells them apart, since an error would leave the text
    // incomplete.
    for (int64_t n; (n = o.archive.entry_read(piece)) > 0;) {
        got.append(reinterpret_cast<const char*>(piece), static_cast<size_t>(n));
    }
    EXPECT_EQ(got, kText);
    EXPECT_TRUE(o.archive.entry_close());
    EXPECT_TRUE(o.archive.close());
}

TEST(ZipArchive, PackingIsDeterministicAndNeedsAnEntry) {
    // Anything that varies between runs, such as a time stamp in a header, would break this
    // equality.
    EXPECT_EQ(zip_bytes::pack({{"top.svf", bytes_of(kText)}}),
              zip_bytes::pack({{"top.svf", bytes_of(kText)}}));
    // Called directly, because the helper expects a result that is not empty.
    std::string error;
    EXPECT_TRUE(ziparchive::pack({}, &error).empty());
    EXPECT_FALSE(error.empty());
}

TEST(ZipArchive, BytesThatAreNoArchiveDoNotOpen) {
    // One repeated byte can't contain a "PK" signature. The stream takes any bytes; the archive is
    // the step that refuses them.
    Bytes junk(200, 0x5A);
    ziparchive::MemoryStream stream;
    ASSERT_TRUE(stream.create(junk));
    ASSERT_TRUE(stream.open());
    ziparchive::Archive archive;
    EXPECT_FALSE(archive.open(stream));
    EXPECT_FALSE(archive.goto_first_entry());
}

TEST(ZipArchive, EmptyArchiveHasNoFirstEntry) {
    Opened o(zip_bytes::empty_archive());
    ASSERT_TRUE(o.ok);
    // An archive without entries still opens and closes; it just never has a current entry, so the
    // calls that need one fail.
    EXPECT_FALSE(o.archive.goto_first_entry());
    ziparchive::EntryInfo info;
    EXPECT_FALSE(o.archive.entry_info(info));
    EXPECT_FALSE(o.archive.entry_read_open());
    EXPECT_TRUE(o.archive.close());
}

TEST(ZipArchive, UnknownCompressionMethodDoesNotOpenTheEntry) {
    Bytes archive = zip_bytes::pack({{"top.svf", bytes_of(kText)}});
    // The patch changes the local and the central header alike, so the two agree and the method
    // itself is the reason for the refusal.
    zip_bytes::patch(archive, zip_bytes::kMethod, 77);
    Opened o(archive);
    ASSERT_TRUE(o.ok);
    // Walking doesn't look at the method; only opening the entry for reading does.
    ASSERT_TRUE(o.archive.goto_first_entry());
    EXPECT_FALSE(o.archive.entry_read_open());
    // The failed open left no entry to close.
    EXPECT_FALSE(o.archive.entry_close());
    EXPECT_TRUE(o.archive.close());
}

// Damage that only shows in the data: a wrong checksum is found when the entry read to
// its end is closed, a truncated deflate stream while reading, a declared size beyond
// the data as a short read.
TEST(ZipArchive, DamagedDataFailsReadOrClose) {
    // Stored entries take the same path through both kinds of damage, so neither check may depend
    // on the decompressor.
    for (bool deflate : {true, false}) {
        SCOPED_TRACE(deflate ? "deflated" : "stored");
        Bytes archive = zip_bytes::pack({{"top.svf", bytes_of(kText), deflate}});
        Bytes bad_crc = archive;
        zip_bytes::patch(bad_crc, zip_bytes::kCrc, 0x12345678);
        Opened o(bad_crc);
        ASSERT_TRUE(o.ok);
        ASSERT_TRUE(o.archive.goto_first_entry());
        ASSERT_TRUE(o.archive.entry_read_open());
        std::string data(kText.size(), '\0');
        // The read delivers the full count despite the wrong checksum, so a caller that skips the
        // result of the close would miss the damage.
        EXPECT_EQ(o.archive.entry_read({reinterpret_cast<uint8_t*>(data.data()), data.size()}),
                  static_cast<int64_t>(data.size()));
        EXPECT_FALSE(o.archive.entry_close());
        EXPECT_TRUE(o.archive.close());

        Bytes too_long = archive;
        // The header now promises 33220 bytes where the data holds 33120.
        zip_bytes::patch(too_long, zip_bytes::kUnpackedSize,
                         static_cast<uint32_t>(kText.size() + 100));
        Opened l(too_long);
        ASSERT_TRUE(l.ok);
        ASSERT_TRUE(l.archive.goto_first_entry());
        ziparchive::EntryInfo info;
        ASSERT_TRUE(l.archive.entry_info(info));
        // The entry information repeats the declared size without comparing it to the data.
        EXPECT_EQ(info.size, kText.size() + 100);
        ASSERT_TRUE(l.archive.entry_read_open());
        std::string buffer(info.size, '\0');
        int64_t n =
            l.archive.entry_read({reinterpret_cast<uint8_t*>(buffer.data()), buffer.size()});
        // Holds for a short count and for -1 alike, so the test leaves open which of them a
        // damaged entry gives.
        EXPECT_LT(n, static_cast<int64_t>(info.size));
        // The result is ignored on purpose: the call only ends the entry before the archive is
        // closed.
        l.archive.entry_close();
        EXPECT_TRUE(l.archive.close());
    }
}

TEST(ZipArchive, EntryClosedBeforeItsEndIsNotChecked) {
    Bytes archive = zip_bytes::pack({{"top.svf", bytes_of(kText)}});
    // The same wrong checksum that fails the close after a full read.
    zip_bytes::patch(archive, zip_bytes::kCrc, 0x12345678);
    Opened o(archive);
    ASSERT_TRUE(o.ok);
    ASSERT_TRUE(o.archive.goto_first_entry());
    ASSERT_TRUE(o.archive.entry_read_open());
    uint8_t head[16];
    EXPECT_EQ(o.archive.entry_read(head), 16);
    // Only 16 of the 33120 bytes were read, too few to compute the checksum, so a successful close
    // says nothing about the rest of the entry.
    EXPECT_TRUE(o.archive.entry_close());
    EXPECT_TRUE(o.archive.close());
}

TEST(ZipArchive, StepsOutOfOrderFail) {
    ziparchive::MemoryStream unopened;
    ziparchive::Archive a;
    EXPECT_FALSE(unopened.open());  // nothing created
    Bytes archive = zip_bytes::pack({{"top.svf", bytes_of(kSmall)}});
    // Creating supplies the bytes but doesn't open the stream; the two are separate steps.
    ASSERT_TRUE(unopened.create(archive));
    EXPECT_FALSE(a.open(unopened));  // the stream is not open yet
    EXPECT_FALSE(a.goto_first_entry());
    uint8_t b[4];
    // An error is -1, distinct from the 0 that marks the end of an entry.
    EXPECT_EQ(a.entry_read(b), -1);
    EXPECT_FALSE(a.entry_close());
    // The failed open left the archive closed, so there is nothing to close here either.
    EXPECT_FALSE(a.close());
}

}  // namespace
