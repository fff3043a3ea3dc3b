// Zip archives in memory over libzip: each reading step is one libzip call (or two, where
// libzip splits what the step promises), and packing writes into a growing buffer source.
#include "ziparchive/ziparchive.h"

#include <zip.h>

#include <ctime>

namespace ziparchive {
namespace {

// 1980-01-01 00:00 UTC, the earliest time a zip entry can carry.
constexpr time_t kPackTime = 315532800;

// Drops one reference to `source` (the last one frees it).
void release(zip_source_t* source) {
    if (source != nullptr) zip_source_free(source);
}

}  // namespace

MemoryStream::~MemoryStream() {
    if (open_) zip_source_close(source_);
    release(source_);
}

bool MemoryStream::create(std::span<const uint8_t> bytes) {
    if (source_ != nullptr) return false;
    zip_error_t error;
    zip_error_init(&error);
    source_ = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_error_fini(&error);
    return source_ != nullptr;
}

bool MemoryStream::open() {
    if (source_ == nullptr || open_) return false;
    open_ = zip_source_open(source_) == 0;
    return open_;
}

Archive::~Archive() {
    if (file_ != nullptr) zip_fclose(file_);
    if (zip_ != nullptr) zip_discard(zip_);
}

bool Archive::open(MemoryStream& stream) {
    if (zip_ != nullptr || !stream.open_) return false;
    zip_error_t error;
    zip_error_init(&error);
    // The archive takes a reference of its own, so it does not depend on the stream
    // object, only on the bytes.
    zip_source_keep(stream.source_);
    zip_ = zip_open_from_source(stream.source_, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (zip_ == nullptr) {
        release(stream.source_);
        return false;
    }
    return true;
}

bool Archive::goto_first_entry() {
    index_ = -1;
    return goto_next_entry();
}

bool Archive::goto_next_entry() {
    if (zip_ == nullptr) return false;
    if (index_ + 1 >= zip_get_num_entries(zip_, 0)) return false;
    ++index_;
    return true;
}

bool Archive::entry_info(EntryInfo& info) const {
    if (zip_ == nullptr || index_ < 0) return false;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index_), ZIP_FL_ENC_RAW, &st) != 0) {
        return false;
    }
    if ((st.valid & ZIP_STAT_NAME) == 0 || (st.valid & ZIP_STAT_SIZE) == 0) return false;
    info.name = st.name;
    info.size = st.size;
    return true;
}

bool Archive::entry_read_open() {
    EntryInfo info;
    if (file_ != nullptr || !entry_info(info)) return false;
    file_ = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index_), 0);
    entry_size_ = info.size;
    entry_read_ = 0;
    return file_ != nullptr;
}

int64_t Archive::entry_read(std::span<uint8_t> out) {
    if (file_ == nullptr) return -1;
    uint64_t got = 0;
    while (got < out.size()) {
        zip_int64_t n = zip_fread(file_, out.data() + got, out.size() - got);
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<uint64_t>(n);
    }
    entry_read_ += got;
    return static_cast<int64_t>(got);
}

bool Archive::entry_close() {
    if (file_ == nullptr) return false;
    bool ok = true;
    if (entry_read_ == entry_size_) {
        // libzip checks the checksum only when a read finds the end of the data, which
        // a read of exactly the declared size does not reach.
        uint8_t extra = 0;
        ok = zip_fread(file_, &extra, 1) == 0;
    }
    if (zip_fclose(file_) != 0) ok = false;
    file_ = nullptr;
    return ok;
}

bool Archive::close() {
    if (zip_ == nullptr) return false;
    if (file_ != nullptr) {
        zip_fclose(file_);
        file_ = nullptr;
    }
    bool ok = zip_close(zip_) == 0;
    if (!ok) zip_discard(zip_);
    zip_ = nullptr;
    index_ = -1;
    return ok;
}

std::vector<uint8_t> pack(std::span<const PackEntry> entries, std::string* error) {
    auto fail = [error](const char* what, const char* why) {
        if (error) *error = std::string(what) + ": " + why;
        return std::vector<uint8_t>{};
    };
    if (entries.empty()) return fail("packing", "an archive needs at least one entry");
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &ze);
    if (out == nullptr) {
        std::vector<uint8_t> none = fail("creating the buffer", zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return none;
    }
    // One reference for the archive, one to read the result after it is closed.
    zip_source_keep(out);
    zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &ze);
    if (za == nullptr) {
        std::vector<uint8_t> none = fail("opening the archive", zip_error_strerror(&ze));
        zip_error_fini(&ze);
        release(out);
        release(out);
        return none;
    }
    zip_error_fini(&ze);
    for (const PackEntry& e : entries) {
        std::string name(e.name);
        zip_source_t* data = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
        zip_int64_t index = data ? zip_file_add(za, name.c_str(), data, 0) : -1;
        if (index < 0) {
            release(data);
        } else if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index),
                                            e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 9) != 0 ||
                   zip_file_set_mtime(za, static_cast<zip_uint64_t>(index), kPackTime, 0) != 0) {
            index = -1;
        }
        if (index < 0) {
            std::vector<uint8_t> none = fail(("adding " + name).c_str(), zip_strerror(za));
            zip_discard(za);
            release(out);
            return none;
        }
    }
    if (zip_close(za) != 0) {
        std::vector<uint8_t> none = fail("writing the archive", zip_strerror(za));
        zip_discard(za);
        release(out);
        return none;
    }
    std::vector<uint8_t> bytes;
    zip_stat_t st;
    zip_stat_init(&st);
    bool ok = zip_source_stat(out, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0 &&
              zip_source_open(out) == 0;
    if (ok) {
        bytes.resize(st.size);
        ok = zip_source_read(out, bytes.data(), bytes.size()) == static_cast<zip_int64_t>(st.size);
        zip_source_close(out);
    }
    release(out);
    if (!ok) return fail("reading the archive", "the written bytes cannot be read back");
    return bytes;
}

}  // namespace ziparchive
