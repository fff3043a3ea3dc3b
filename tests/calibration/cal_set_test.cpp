// The calibration-set generator's outputs: a probe folder and zip archives (top level or
// inside a folder) that hold exactly the generated files, read back as the store will.
#include "tests/support/cal_set.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "tests/support/server_process.h"

namespace ferrant::test {
namespace {

// Writes generated sets to a temporary folder or archive, reads them back with plain streams and
// libzip, and compares names and contents. Both sides are turned into maps from name to text, so
// the order of the files does not matter. In a map a repeated name would keep only the last text,
// which is why the folder test also counts the files.
std::map<std::string, std::string> by_name(const std::vector<CalFile>& files) {
    std::map<std::string, std::string> m;
    for (const CalFile& f : files) m[f.name] = f.text;
    return m;
}

std::string read_file(const std::filesystem::path& p) {
    // Binary, so that line ends are compared byte for byte.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every entry of an archive, folders included, with its contents.
std::map<std::string, std::string> zip_entries(const std::filesystem::path& p) {
    std::map<std::string, std::string> entries;
    int code = 0;
    // The archive is only read, so it is released with zip_discard(), which writes nothing back.
    std::unique_ptr<zip_t, decltype(&zip_discard)> za(zip_open(p.c_str(), ZIP_RDONLY, &code),
                                                      zip_discard);
    // An archive that cannot be opened gives an empty map, which then differs from the expected
    // one.
    if (!za) return entries;
    const zip_int64_t n = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
        // A folder entry has size 0 and so appears in the map with an empty text.
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(za.get(), static_cast<zip_uint64_t>(i), 0);
        if (f == nullptr) continue;
        const zip_int64_t got = zip_fread(f, data.data(), data.size());
        zip_fclose(f);
        // An entry that was read short or with an error is left out, so the comparison fails on
        // it.
        if (got == static_cast<zip_int64_t>(st.size)) entries[st.name] = data;
    }
    return entries;
}

TEST(CalSet, FolderHoldsTheGeneratedFiles) {
    TempDir dir;
    const std::vector<CalFile> files = make_cal_set(default_cal_set(1, ExtForm::Single));
    std::string error;
    ASSERT_TRUE(write_cal_folder(dir.path(), 1, files, &error)) << error;
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "sn1")) {
        ++count;
        // at() throws for a file that was not generated, and the count below finds one that is
        // missing; together they prove an exact match.
        EXPECT_EQ(read_file(entry.path()), by_name(files).at(entry.path().filename().string()));
    }
    EXPECT_EQ(count, files.size());
    EXPECT_TRUE(by_name(files).contains("sn1.csv"));
}

TEST(CalSet, ArchivesHoldTheGeneratedFilesAtTopLevelOrInAFolder) {
    TempDir dir;
    const std::vector<CalFile> files = make_cal_set(default_cal_set(5));
    std::string error;
    // The empty folder name puts the files at the top level.
    ASSERT_TRUE(write_cal_zip(dir.path() / "sn5.zip", files, {}, &error)) << error;
    EXPECT_EQ(zip_entries(dir.path() / "sn5.zip"), by_name(files));

    ASSERT_TRUE(write_cal_zip(dir.path() / "nested.zip", files, "sn5", &error)) << error;
    // The archive has an entry for the folder itself, besides the files with "sn5/" before their
    // names.
    std::map<std::string, std::string> expected{{"sn5/", ""}};
    for (const auto& [name, text] : by_name(files)) expected["sn5/" + name] = text;
    EXPECT_EQ(zip_entries(dir.path() / "nested.zip"), expected);
}

}  // namespace
}  // namespace ferrant::test
