// Helpers that build archives with the packer and damage their headers in place, for
// the tests of everything that reads archives.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ziparchive/ziparchive.h"

namespace zip_bytes {

using Bytes = std::vector<uint8_t>;

inline std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline Bytes pack(std::initializer_list<ziparchive::PackEntry> entries) {
    std::string error;
    Bytes archive = ziparchive::pack(std::span(entries.begin(), entries.size()), &error);
    EXPECT_FALSE(archive.empty()) << error;
    return archive;
}

// Offset of the first header with signature "PK" c d, or npos.
inline size_t find_header(const Bytes& archive, uint8_t c, uint8_t d) {
    const uint8_t sig[] = {'P', 'K', c, d};
    auto at = std::search(archive.begin(), archive.end(), std::begin(sig), std::end(sig));
    return at == archive.end() ? std::string::npos : static_cast<size_t>(at - archive.begin());
}

// Writes `value` little-endian over `width` bytes at the given offset of the first
// entry's local header and of its central-directory header.
inline void patch_first_entry(Bytes& archive, size_t local_offset, size_t central_offset,
                              uint32_t value, int width) {
    size_t local = find_header(archive, 3, 4);
    size_t central = find_header(archive, 1, 2);
    ASSERT_NE(local, std::string::npos);
    ASSERT_NE(central, std::string::npos);
    for (int i = 0; i < width; ++i) {
        archive[local + local_offset + i] = static_cast<uint8_t>(value >> (8 * i));
        archive[central + central_offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Header fields of the first entry: {local offset, central offset, width}.
struct Field {
    size_t local;
    size_t central;
    int width;
};
inline constexpr Field kMethod{8, 10, 2};
inline constexpr Field kCrc{14, 16, 4};
inline constexpr Field kUnpackedSize{22, 24, 4};

inline void patch(Bytes& archive, Field field, uint32_t value) {
    patch_first_entry(archive, field.local, field.central, value, field.width);
}

// An archive with no entries: only the end-of-central-directory record.
inline Bytes empty_archive() {
    Bytes eocd(22, 0);
    eocd[0] = 'P';
    eocd[1] = 'K';
    eocd[2] = 5;
    eocd[3] = 6;
    return eocd;
}

}  // namespace zip_bytes
