// The registry store: keys and typed values over the two hive files.
#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/win_store.h"

namespace ferrant::platform::win {
namespace {

// Adds no final zero, so a comparison with it also shows that the stored data carries none.
std::vector<uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Reads the hive file past the registry functions, so a test sees what reached the disk. A file
// that can't be opened gives an empty string.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Registry, SeededValuesReadWithTheirTypesAndKeysIgnoreCase) {
    test::WinStore store;
    // The file name decides the hive: only the current user has these keys.
    store.write("current_user.ini",
                "[software\\Talvor]\nMODETEST=dword:0000002a\nLibraries=sz:c:\\Talvor dir \n"
                "Blob=hex:01,ff\nBroken=dword:xyz\n");
    auto key = open_key(hive_root(Hive::current_user), "SOFTWARE\\talvor", KEY_READ);
    ASSERT_TRUE(key);
    auto dword = query_value(*key, "modetest");
    ASSERT_TRUE(dword);
    EXPECT_EQ(dword->type, ValueType::dword);
    // The text is hexadecimal, 0x2a = 42, and the data comes with the lowest byte first.
    EXPECT_EQ(dword->data, (std::vector<uint8_t>{42, 0, 0, 0}));
    auto text = query_value(*key, "Libraries");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->type, ValueType::string);
    // The blank at the end belongs to the value; it is not trimmed.
    EXPECT_EQ(text->data, bytes("c:\\Talvor dir "));
    auto blob = query_value(*key, "Blob");
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->type, ValueType::binary);
    EXPECT_EQ(blob->data, (std::vector<uint8_t>{1, 255}));
    // A number that doesn't parse reads as absent, not as 0.
    EXPECT_FALSE(query_value(*key, "Broken"));
    EXPECT_FALSE(query_value(*key, "Missing"));
    // The parent of a key exists; the other hive is apart.
    EXPECT_TRUE(open_key(hive_root(Hive::current_user), "software", KEY_READ));
    EXPECT_FALSE(open_key(hive_root(Hive::local_machine), "software\\Talvor", KEY_READ));
}

TEST(Registry, CreatedKeysAndWrittenValuesPersistInTheHiveFile) {
    test::WinStore store;
    Key root = hive_root(Hive::local_machine);
    EXPECT_FALSE(open_key(root, "software\\Talvor\\Databases", KEY_READ));
    auto key = create_key(root, "software\\Talvor\\Databases", KEY_ALL_ACCESS);
    ASSERT_TRUE(key);
    // Lowest byte first, these bytes are 0x04030201, the number expected in the file below.
    uint8_t dword[4] = {1, 2, 3, 4};
    EXPECT_TRUE(set_value(*key, "Count", ValueType::dword, dword));
    EXPECT_TRUE(set_value(*key, "Talvor3", ValueType::string, bytes("/data/suite.db")));
    // A string's final zero is dropped; a second write replaces the value.
    EXPECT_TRUE(set_value(*key, "Talvor3", ValueType::string, bytes(std::string("/d.db\0", 6))));
    // The explicit length 6 above is what brings the zero into the data: five characters and the
    // zero, of which five remain.
    EXPECT_EQ(query_value(*key, "TALVOR3")->data, bytes("/d.db"));
    // The whole text is compared: one section for the full path and none for its parents, names
    // spelled as given, and a single line for the value written twice.
    EXPECT_EQ(file_text(store.path() / "local_machine.ini"),
              "[software\\Talvor\\Databases]\nCount=dword:04030201\nTalvor3=sz:/d.db\n");
    // Opening an existing key by create does not add a section.
    EXPECT_TRUE(create_key(root, "Software\\TALVOR", KEY_READ));
    // The parent exists only through the longer path, so a section written for it would show up in
    // this new spelling.
    EXPECT_EQ(file_text(store.path() / "local_machine.ini").find("[Software"), std::string::npos);
}

TEST(Registry, StringsWithControlCharactersAreStoredEscapedAndReadBackAsTheyWere) {
    test::WinStore store;
    auto key = create_key(hive_root(Hive::current_user), "software", KEY_WRITE);
    ASSERT_TRUE(key);
    const std::string texts[] = {
        "a\tb",
        "a\nb=sz:c",
        "ends in CR\r",
        "c:\\path\twith\\x41 backslashes",
        std::string("\x01\x1f\x7f\xe9 \\09"),
        "\n",
    };
    for (const std::string& text : texts) {
        EXPECT_TRUE(set_value(*key, "V", ValueType::string, bytes(text))) << text;
        auto back = query_value(*key, "v");
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(back->type, ValueType::string);
        EXPECT_EQ(back->data, bytes(text)) << text;
    }
    EXPECT_TRUE(set_value(*key, "Tab", ValueType::string, bytes("a\t\\b")));
    EXPECT_NE(file_text(store.path() / "current_user.ini").find("Tab=sz-esc:a\\09\\5cb\n"),
              std::string::npos);
    // A plain string, backslashes and all, keeps its plain form.
    EXPECT_TRUE(set_value(*key, "Path", ValueType::string, bytes("c:\\Talvor")));
    EXPECT_NE(file_text(store.path() / "current_user.ini").find("Path=sz:c:\\Talvor\n"),
              std::string::npos);
    // A broken escape reads as no value.
    store.write("current_user.ini", "[software]\nA=sz-esc:x\\0\nB=sz-esc:\\zz\n");
    EXPECT_FALSE(query_value(*key, "A"));
    EXPECT_FALSE(query_value(*key, "B"));
}

TEST(Registry, RefusesWhatTheFileCannotHold) {
    test::WinStore store;
    auto key = create_key(hive_root(Hive::current_user), "software", KEY_WRITE);
    ASSERT_TRUE(key);
    uint8_t three[3] = {};
    EXPECT_FALSE(set_value(*key, "Short", ValueType::dword, three));
    EXPECT_FALSE(set_value(Key{Hive::current_user, "software\\missing"}, "V", ValueType::string,
                           bytes("x")));
}

TEST(Registry, WithoutAStoreFolderNothingOpens) {
    // No store object is made here, and the variable stays unset for the rest of the process. Even
    // the hive root, the empty path, then fails to open.
    unsetenv("FERRANT_REGISTRY");
    EXPECT_FALSE(open_key(hive_root(Hive::current_user), "", KEY_READ));
    EXPECT_FALSE(create_key(hive_root(Hive::current_user), "software", KEY_WRITE));
}

}  // namespace
}  // namespace ferrant::platform::win
