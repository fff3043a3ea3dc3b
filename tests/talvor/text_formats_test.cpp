// The text routines and the message exception.
#include "drivers/talvor/text_formats.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "drivers/talvor/app_message_box.h"
#include "drivers/talvor/msg_exception.h"
#include "drivers/talvor/suite_database.h"
#include "platform/win/message_box.h"
#include "platform/win/string_table.h"
#include "tests/support/server_process.h"

namespace ferrant::talvor {
namespace {

// Checks the text routines with fixed inputs and then how errors reach the user: as exceptions
// with formatted messages, as string-table texts and as message boxes. The string table, the
// message-box hook and the box recording belong to the whole process, so the tests that set them
// put them back at their end.
TEST(TextFormats, Numbers) {
    EXPECT_EQ(FormatSi(1500, 8), "1.5 k");
    // Without a prefix, a positive number still ends in the blank that would precede one, while
    // -500 and 0 do not.
    EXPECT_EQ(FormatSi(500, 8), "500 ");
    EXPECT_EQ(FormatSi(-500, 8), "-500");
    EXPECT_EQ(FormatSi(-1500, 8), "-1.5 k");
    EXPECT_EQ(FormatSi(0, 3), "0");
    EXPECT_EQ(FormatSi(2.5e-7, 8), "250 n");
    // Too small for any prefix, so the number falls back to exponent form.
    EXPECT_EQ(FormatSi(1e-20, 3), "1e-20");
    EXPECT_EQ(FormatSi8(3.2e13), "32 T");
    EXPECT_EQ(FormatFixedTrimmed(2.5, 3), "2.5");
    EXPECT_EQ(FormatFixedTrimmed(2, 3), "2");
    // Trimming zeros must stop at the decimal point: 100 without decimals stays 100 and does not
    // shrink to 1.
    EXPECT_EQ(FormatFixedTrimmed(100, 0), "100");
    EXPECT_EQ(FormatSignificant(1.0 / 3, 4), "0.3333");
    // Seventeen digits with sign, point and exponent would need 24 characters; the result is held
    // to 19.
    EXPECT_EQ(FormatSignificantBuf(-1.2345678901234567e-300, 17).size(), 19u);
    EXPECT_EQ(FormatFrequency(0.5), "500 mHZ");
    EXPECT_EQ(FormatFrequency(500), "500 HZ");
    EXPECT_EQ(FormatFrequency(1500), "1.5 KHZ");
    EXPECT_EQ(FormatFrequency(1.5e6), "1.5 MHZ");
    // The argument is already in megahertz, so 2.5 means 2.5e6 and gets the M.
    EXPECT_EQ(FormatMegahertz(2.5), "2.5 M");
    EXPECT_EQ(DecimalCommaToPoint("1,5;2,0"), "1.5;2.0");
    // The dot is replaced too, so an extension has to be added after cleaning.
    EXPECT_EQ(CleanFileName("a.b/c\\d:e*f?g\"h<i>j|k"), "a_b_c_d_e_f_g_h_i_j_k");
}

TEST(TextFormats, SiNumbersReadBack) {
    struct Row {
        const char* text;
        bool accept_other;
        bool ok;
        double value;
    };
    // Prefixes depend on case: k is one, K is not. "10 K" therefore fails when strict and reads as
    // plain 10 when other suffixes are accepted. "V" has no number and fails even then.
    const Row rows[] = {
        {"10 M", false, true, 1e7}, {"10 K", false, false, 0},     {"10 K", true, true, 10},
        {"10", false, true, 10},    {"2.5u", false, true, 2.5e-6}, {"V", true, false, 0},
    };
    for (const Row& row : rows) {
        double out = -1;
        EXPECT_EQ(ParseSiNumber(row.text, out, row.accept_other), row.ok) << row.text;
        // The output is compared on success only; a failed parse promises nothing about it here.
        if (row.ok) {
            EXPECT_DOUBLE_EQ(out, row.value) << row.text;
        }
    }
    double mhz = 0;
    // 300 k is 3e5 Hz, handed back as 0.3 MHz.
    ASSERT_TRUE(ParseMegahertz("300 k", mhz));
    EXPECT_DOUBLE_EQ(mhz, 0.3);
}

TEST(TextFormats, DurationsAndDates) {
    EXPECT_EQ(FormatDuration(3725), "01:02:05");
    // Hours wrap at a day: 90000 s is 25 h and shows as 01:00:00.
    EXPECT_EQ(FormatDuration(90000), "01:00:00");
    // Fractions of a second are cut off, not rounded.
    EXPECT_EQ(FormatDuration(59.9), "00:00:59");
    auto date = platform::db::make_date({2017, 3, 5, 14, 7, 9});
    EXPECT_EQ(FormatDateTime(date), "5/3/2017 14:7:9");
    // An invalid date has a text of its own, with no date part; a valid midnight still shows its
    // day, as in 5/3/2017 0:0:0.
    EXPECT_EQ(FormatDateTime(platform::db::Date{0, platform::db::DateStatus::invalid}), "00:00:00");
    EXPECT_EQ(FormatDateTime(ParseDateTime("5/3/2017 14:07:09")), "5/3/2017 14:7:9");
    EXPECT_EQ(FormatDateTime(ParseDateTime("5 3 2017")), "5/3/2017 0:0:0");
    EXPECT_EQ(ParseDateTime("5.3.2017").status,
              platform::db::DateStatus::invalid);  // ".3" is no integer
    EXPECT_EQ(ParseDateTime("0/0/0").status, platform::db::DateStatus::invalid);
    // A day the month does not have is refused, not carried over into March.
    EXPECT_EQ(ParseDateTime("31/2/2017").status, platform::db::DateStatus::invalid);
}

TEST(TextFormats, InsertsAndResourceTexts) {
    const Insert inserts[] = {7, 2.5, std::string("volts")};
    // Inserts are numbered from 1. %% gives one percent sign, and %4, which has no insert, stays
    // as written.
    EXPECT_EQ(FormatInserts("%1 at %2 %3, 100%% (%4)", inserts), "7 at 2.5 volts, 100% (%4)");
    test::TempDir dir;
    dir.write("lang.txt", "346\tSonde absente\n500\tValeur %1 hors limite %2\n510\tCode %d\n");
    ASSERT_TRUE(platform::win::load_string_table(dir.path() / "lang.txt"));
    EXPECT_EQ(FormatResourceInserts(500, inserts), "Valeur 7 hors limite 2.5");
    // Suite code 2 maps to string 346 of the table just loaded; a code without a text gives an
    // empty string.
    EXPECT_EQ(SuiteCodeText(2), "Sonde absente");
    EXPECT_EQ(SuiteCodeText(3), "");
    try {
        ThrowResourceMessage(510, 42);
    } catch (const CMsgException& e) {
        EXPECT_EQ(e.Message(), "Code 42");
    }
    try {
        // An argument that does not fit its %d empties the message, where plain printf would have
        // undefined behaviour.
        ThrowResourceMessage(510, "text where an integer belongs");
    } catch (const CMsgException& e) {
        EXPECT_EQ(e.Message(), "");
    }
    platform::win::unload_string_table();
}

TEST(MsgException, MessagesAndCauses) {
    try {
        ThrowMessage("%d probes on %s", 3, "COM1");
    } catch (const CMsgException& e) {
        EXPECT_EQ(e.Message(), "3 probes on COM1");
        // Room for four characters and the terminator: the message is cut to "3 pr", and the call
        // still reports success.
        char small[5];
        EXPECT_TRUE(e.GetErrorMessage(small));
        EXPECT_STREQ(small, "3 pr");
    }
    // Longer than the 511 characters of a cause that are kept, so the cut shows.
    std::runtime_error cause(std::string(600, 'c'));
    try {
        ThrowMessageWithCause("failed %d", &cause, 1);
    } catch (const CMsgException& e) {
        EXPECT_EQ(e.Message(), "failed 1 " + std::string(511, 'c'));
    }
    try {
        // When the formatted part is empty, the cause is not appended and the whole message stays
        // empty.
        ThrowMessageWithCause("%s", &cause, "");
    } catch (const CMsgException& e) {
        EXPECT_EQ(e.Message(), "");
    }
    // No cause: its message is empty.
    try {
        ThrowMessageWithCause("failed %d", nullptr, 2);
    } catch (const CMsgException& e) {
        // The separating blank is added even though there is no cause text to follow it.
        EXPECT_EQ(e.Message(), "failed 2 ");
    }
}

// The common code's boxes go through the application's hook while one is installed, as
// inside the driver; without one they have the suite's caption and no owner.
TEST(MsgException, BoxesGoThroughTheApplicationsHook) {
    platform::win::record_message_boxes(true);
    // The hook lambda captures nothing, so the list must be static for it to be reachable;
    // clearing it keeps a repeated run from seeing old entries.
    static std::vector<std::pair<std::string, unsigned>> hooked;
    hooked.clear();
    // Covers three ways to a box: an ordinary exception, the suite's own exception and a COM
    // error.
    const auto report_all = [] {
        ReportException(std::runtime_error("plain"));
        CMsgException("message").ReportError();
        ShowComError(5, "denied");
    };
    SetAppMessageBoxHook([](std::string_view text, unsigned type) {
        hooked.emplace_back(text, type);
        return 1;
    });
    report_all();
    SetAppMessageBoxHook(nullptr);
    // The hook gets the text and the type but no caption, so it has to supply its own.
    EXPECT_EQ(hooked, (std::vector<std::pair<std::string, unsigned>>{
                          {"plain", 0}, {"message", 0}, {"Run-time error '5 (5)'\n\ndenied", 0}}));
    // A box handed to the hook is not shown a second time by the platform.
    EXPECT_TRUE(platform::win::recorded_message_boxes().empty());
    // The same three reports with the hook removed now have to arrive as platform boxes.
    report_all();
    auto boxes = platform::win::recorded_message_boxes();
    ASSERT_EQ(boxes.size(), 3u);
    for (const auto& box : boxes) {
        EXPECT_EQ(box.caption, "Talvor");
        EXPECT_EQ(box.owner, 0u);
        EXPECT_EQ(box.type, 0u);
    }
    platform::win::record_message_boxes(false);
}

TEST(TextFormats, DateTimeFromAFieldValue) {
    using platform::db::Date;
    using platform::db::DateStatus;
    using platform::db::Value;
    const Date stored = platform::db::make_date({2017, 3, 5, 14, 7, 9});
    struct Row {
        Value value;
        const char* text;  // FormatDateTime of the result
    };
    // Field values may be text, a date, a number or null. The added 0.4 s is 0.4/86400 of a day
    // and must round away to the same second, and 1e300 days is marked valid but lies beyond any
    // calendar date.
    const Row rows[] = {
        {std::string("5/3/2017 14:07:09"), "5/3/2017 14:7:9"},
        {std::string("31/12/1999"), "31/12/1999 0:0:0"},
        {stored, "5/3/2017 14:7:9"},
        {Date{stored.days + 0.4 / 86400, DateStatus::valid}, "5/3/2017 14:7:9"},
        {int32_t(5), "00:00:00"},  // day 5 of month 0
        {std::string("0/0/0"), "00:00:00"},
        {std::monostate{}, "00:00:00"},
        {Date{0, DateStatus::invalid}, "00:00:00"},
        {Date{1e300, DateStatus::valid}, "00:00:00"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FormatDateTime(ParseDateTimeValue(row.value)), row.text) << row.text;
    // Checks the status itself, since the rows above compare nothing but the formatted text.
    EXPECT_EQ(ParseDateTimeValue(std::monostate{}).status, DateStatus::invalid);
}

}  // namespace
}  // namespace ferrant::talvor
