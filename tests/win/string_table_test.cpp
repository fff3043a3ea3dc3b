// String tables and the check of their texts against format arguments.
#include <gtest/gtest.h>

#include "platform/win/resource_format.h"
#include "tests/support/server_process.h"

namespace ferrant::platform::win {
namespace {

using A = FormatArg;

struct FitRow {
    const char* format;
    std::vector<FormatArg> args;
    bool fits;
};

TEST(FormatFits, ConversionsAgainstArgumentTypes) {
    const FitRow rows[] = {
        {"plain 100%%", {}, true},
        {"%d of %s", {A::int32, A::text}, true},
        {"%-08.3f|%x|%c|%p", {A::floating, A::int32, A::int32, A::pointer}, true},
        {"%*d", {A::int32, A::int32}, true},
        {"%ld %zu", {A::int64, A::int64}, true},
        {"%s", {A::int32}, false},            // text read from an integer
        {"%d", {A::floating}, false},         // integer read from a double
        {"%ld", {A::int32}, false},           // 64 bits read from 32
        {"%d %d", {A::int32}, false},         // one argument too few
        {"%d", {A::int32, A::int32}, false},  // one left over
        {"%n", {A::pointer}, false},
        {"%1$d", {A::int32}, false},
        {"%Lf", {A::floating}, false},
        {"%q", {}, false},
        {"50%", {}, false},
    };
    for (const FitRow& row : rows)
        EXPECT_EQ(format_fits(row.format, row.args), row.fits) << row.format;
}

TEST(StringTable, LoadedTextsFormatOrFallBack) {
    test::TempDir dir;
    dir.write("lang.txt",
              "282\tConnexion à %s refusée (%d)\r\n283\tErreur %s\nbad line\n99x\tno\n");
    EXPECT_FALSE(load_string_table(dir.path() / "missing.txt"));
    ASSERT_TRUE(load_string_table(dir.path() / "lang.txt"));
    EXPECT_EQ(load_string(283), "Erreur %s");
    EXPECT_FALSE(load_string(99));
    EXPECT_EQ(format_resource(282, "Connection to %s refused (%d)", "host", 10061),
              "Connexion à host refusée (10061)");
    // 283 wants a text where an integer is given: the built-in text is used.
    EXPECT_EQ(format_resource(283, "Error %d", 5), "Error 5");
    EXPECT_EQ(format_resource(284, "Missing %d", 6), "Missing 6");
    unload_string_table();
    EXPECT_FALSE(load_string(283));
}

}  // namespace
}  // namespace ferrant::platform::win
