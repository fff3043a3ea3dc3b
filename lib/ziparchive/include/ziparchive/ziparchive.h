// Zip archives held in memory. Reading goes step by step, each step reporting its own
// failure so that a caller can name the one that failed: create a memory stream on the
// archive bytes, open the stream, open the archive on it, go to the first entry (then
// to each next one), read the entry's information, open the entry, read it, close it,
// and close the archive. Packing builds an archive from named byte blocks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct zip;
struct zip_source;
struct zip_file;

namespace ziparchive {

// A read-only stream on archive bytes. The bytes are not copied: they must outlive the
// stream and every archive opened on it.
class MemoryStream {
  public:
    MemoryStream() = default;
    ~MemoryStream();
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    // Creates the stream on `bytes`; false when it cannot be made.
    bool create(std::span<const uint8_t> bytes);
    // Opens the created stream for reading; false when it cannot be opened.
    bool open();

  private:
    friend class Archive;
    zip_source* source_ = nullptr;
    bool open_ = false;
};

struct EntryInfo {
    std::string name;   // as stored in the archive, folders included ("sn12/a.csv")
    uint64_t size = 0;  // unpacked size
};

// An archive read from an open memory stream; one entry at a time is current, and one
// may be open for reading. The destructor closes whatever is still open.
class Archive {
  public:
    Archive() = default;
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Opens the archive in `stream` (which must be open); false when the bytes are not
    // a zip archive.
    bool open(MemoryStream& stream);
    // Makes the first entry current; false when the archive has none.
    bool goto_first_entry();
    // Makes the next entry current; false after the last one.
    bool goto_next_entry();
    // Name and unpacked size of the current entry.
    bool entry_info(EntryInfo& info) const;
    // Opens the current entry for reading (decompressing; no password).
    bool entry_read_open();
    // Reads up to out.size() bytes of the open entry, fewer only at its end; -1 when
    // the data is damaged.
    int64_t entry_read(std::span<uint8_t> out);
    // Closes the open entry. When it was read to its declared size, its end and its
    // checksum are verified here: false when the data does not match.
    bool entry_close();
    // Closes the archive (and an entry left open); false when closing fails.
    bool close();

  private:
    zip* zip_ = nullptr;
    zip_file* file_ = nullptr;
    int64_t index_ = -1;
    uint64_t entry_size_ = 0;
    uint64_t entry_read_ = 0;
};

struct PackEntry {
    std::string_view name;
    std::span<const uint8_t> data;
    bool deflate = true;  // false: stored uncompressed
};

// An archive holding `entries` in order. Entries carry one fixed time stamp, so the
// same entries always give the same bytes. Empty, with the reason in `error`, when the
// archive cannot be made.
std::vector<uint8_t> pack(std::span<const PackEntry> entries, std::string* error);

}  // namespace ziparchive
