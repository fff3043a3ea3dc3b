// Reading and validating the ini file's values.
#include "server/link/ini_file.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/server_process.h"

namespace {

// Follows the ini file's values from text to accepted settings: read_config_text stores what it
// recognises in a vexa_list_t, and validate_config returns an error text, or an empty one when the
// values will do. The tables select the setting through pointers to members, so one test body
// serves different settings. Both steps start from set_defaults, which lets an ignored line show
// up as a default left unchanged.
const std::string kFolder = "/srv/bin";

void set_defaults(vexa_list_t& list) {
    list.port = "10000";
    list.comPort = "10";
    list.host = "localhost";
    list.updateCheck = "0";
    list.dialogOnTimeout = "1";
    list.calPath = kFolder;
    list.savePath = kFolder;
}

struct ReadCase {
    std::string text;
    std::string vexa_list_t::*member;
    std::string expected;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.text);
}

class IniRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, StoresTheValue) {
    vexa_list_t list;
    set_defaults(list);
    read_config_text(list, GetParam().text, kFolder);
    EXPECT_EQ(list.*GetParam().member, GetParam().expected) << GetParam().text;
}

// Relative folders are joined to /srv/bin, backslashes become slashes, and each ".." drops one
// level: "../../x/../cal" goes /srv/bin, /srv, /, /x, /, /cal. A path with a drive letter is kept
// as absolute. When a name is given twice, the last line wins.
INSTANTIATE_TEST_SUITE_P(
    Lines, IniRead,
    ::testing::Values(
        ReadCase{"Port = \"10001\"\n", &vexa_list_t::port, "10001"},
        ReadCase{"PORT\t=\t'10002'\r\n", &vexa_list_t::port, "10002"},
        ReadCase{"port=1\nport=2\n", &vexa_list_t::port, "2"},
        ReadCase{";port=1\nport 3\n#port=4\n", &vexa_list_t::port, "10000"},
        ReadCase{"port=12345678\n", &vexa_list_t::port, "10000"},  // does not fit: ignored
        ReadCase{"port=\n", &vexa_list_t::port, "10000"},
        ReadCase{"hostname=lab-pc\n", &vexa_list_t::host, "lab-pc"},
        ReadCase{"com_port=12\n", &vexa_list_t::comPort, "12"},
        ReadCase{"com_port=12\n", &vexa_list_t::port, "10000"},  // "com_port" is not "port"
        ReadCase{"update_check=10\n", &vexa_list_t::updateCheck, "0"},
        ReadCase{"timeout_dialog=0\n", &vexa_list_t::dialogOnTimeout, "0"},
        ReadCase{"cal_path=..\\cal\n", &vexa_list_t::calPath, "/srv/cal"},
        ReadCase{"cal_path=../../x/../cal\n", &vexa_list_t::calPath, "/cal"},
        ReadCase{"cal_path=cal\n", &vexa_list_t::calPath, "/srv/bin/cal"},
        ReadCase{"cal_path=/data/cal\n", &vexa_list_t::calPath, "/data/cal"},
        ReadCase{"save_path=\\data\\save\n", &vexa_list_t::savePath, "/data/save"},
        ReadCase{"save_path=D:/data/cal\n", &vexa_list_t::savePath, "D:/data/cal"}));

// The return value is 1 for a stored value and 0 for none: empty quotes hold nothing, and nine
// digits exceed the limit of 8.
TEST(ExtractVarString, TrimsQuotesAndBlanksAndHonoursTheLimit) {
    std::string out;
    EXPECT_EQ(extract_var_string("= \"abc\" \r\n", out, 8), 1);
    EXPECT_EQ(out, "abc");
    EXPECT_EQ(extract_var_string("= ''", out, 8), 0);
    EXPECT_EQ(extract_var_string("=123456789", out, 8), 0);
}

// Directly under the root the separator itself is kept, since cutting it off would leave an empty
// path.
TEST(ProgramFolder, CutsAtTheLastSeparator) {
    EXPECT_EQ(program_folder("/srv/bin/ferrant_server"), "/srv/bin");
    EXPECT_EQ(program_folder("/ferrant_server"), "/");
}

struct ValidateCase {
    std::string vexa_list_t::*member;
    std::string value;
    std::string error;  // empty: valid
};

void PrintTo(const ValidateCase& c, std::ostream* os) {
    *os << c.value.substr(0, 40);
}

class IniValidate : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(IniValidate, ChecksRangesAndFolders) {
    ferrant::test::TempDir dir;
    vexa_list_t list;
    set_defaults(list);
    // Validation opens both folders, so they must exist on the machine that runs the test. The
    // case's own value is put in afterwards, or this line would overwrite it.
    list.calPath = list.savePath = dir.path().string();
    list.*GetParam().member = GetParam().value;
    const std::string error = validate_config(list);
    if (GetParam().error.empty()) {
        EXPECT_EQ(error, "");
    } else {
        EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
        // rfind with position 0 can match at the start only, so this pins the fixed lead of the
        // message, while the case gives just the part that differs.
        EXPECT_EQ(error.rfind("\nERROR while parsing configuration file 'Ferrant_1.2.ini': ", 0),
                  0u)
            << error;
    }
}

// The ports 0, 1, 65535 and 65536 sit on both sides of the two limits, and 80x shows that trailing
// letters are refused, not cut off.
INSTANTIATE_TEST_SUITE_P(
    Values, IniValidate,
    ::testing::Values(
        ValidateCase{&vexa_list_t::port, "65535", ""}, ValidateCase{&vexa_list_t::port, "1", ""},
        ValidateCase{&vexa_list_t::port, "0", "invalid PORT value (1-65535 allowed)."},
        ValidateCase{&vexa_list_t::port, "65536", "invalid PORT value"},
        ValidateCase{&vexa_list_t::port, "80x", "invalid PORT value"},
        ValidateCase{&vexa_list_t::comPort, "255", ""},
        ValidateCase{&vexa_list_t::comPort, "256", "invalid COM_PORT value (1-255 allowed)."},
        ValidateCase{&vexa_list_t::updateCheck, "1", ""},
        ValidateCase{&vexa_list_t::updateCheck, "x",
                     "invalid UPDATE_CHECK value (0 or 1 allowed)."},
        ValidateCase{&vexa_list_t::calPath, "/nonexistent/cal",
                     "Cannot open CAL_PATH directory '/nonexistent/cal'"},
        ValidateCase{&vexa_list_t::savePath, "/nonexistent/save",
                     "Cannot open SAVE_PATH directory"},
        ValidateCase{&vexa_list_t::calPath, "/" + std::string(520, 'a'),
                     "Cannot open CAL_PATH directory"}));

}  // namespace
