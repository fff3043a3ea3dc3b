// Day-count dates against calendar parts.
#include "platform/db/date.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ferrant::platform::db {
namespace {

TEST(Date, DayCountsFromTheEpochBothWays) {
    struct Row {
        DateParts parts;
        double days;
    };
    // The time of day counts away from zero on negative days: 29 December 1899 at 06:00 is day -1
    // with a quarter, written -1.25 and not -0.75.
    const Row rows[] = {
        {{1899, 12, 30, 0, 0, 0}, 0},
        {{1900, 1, 1, 0, 0, 0}, 2},
        {{1899, 12, 29, 6, 0, 0}, -1.25},
        {{2000, 2, 29, 12, 0, 0}, 36585.5},
        {{2017, 3, 5, 14, 7, 9}, 42799 + (14 * 3600 + 7 * 60 + 9) / 86400.0},
    };
    for (const Row& row : rows) {
        Date d = make_date(row.parts);
        EXPECT_EQ(d.status, DateStatus::valid);
        EXPECT_NEAR(d.days, row.days, 1e-9) << row.parts.year;
        auto back = date_parts(d);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->year, row.parts.year);
        EXPECT_EQ(back->month, row.parts.month);
        EXPECT_EQ(back->day, row.parts.day);
        // Compared as total seconds: 14:07:09 is 50829, and 50829 / 86400 has no exact binary
        // form, so a conversion that merely truncated could come back a second short.
        EXPECT_EQ(back->hour * 3600 + back->minute * 60 + back->second,
                  row.parts.hour * 3600 + row.parts.minute * 60 + row.parts.second);
    }
}

TEST(Date, OutOfRangePartsGiveAnInvalidDate) {
    for (DateParts p : {DateParts{2019, 2, 29, 0, 0, 0}, DateParts{2020, 13, 1, 0, 0, 0},
                        DateParts{2020, 1, 0, 0, 0, 0}, DateParts{99, 1, 1, 0, 0, 0},
                        DateParts{2020, 1, 1, 24, 0, 0}, DateParts{2020, 1, 1, 0, 60, 0}}) {
        EXPECT_EQ(make_date(p).status, DateStatus::invalid) << p.year << "-" << p.month;
    }
    EXPECT_FALSE(date_parts(Date{0, DateStatus::invalid}));
    EXPECT_FALSE(date_parts(Date{0, DateStatus::null}));
}

TEST(Date, DayCountsBeyondTheCalendarHaveNoParts) {
    // The first and the last second of the calendar still have parts.
    const Date first = make_date({100, 1, 1, 0, 0, 0});
    const Date last = make_date({9999, 12, 31, 23, 59, 59});
    EXPECT_EQ(date_parts(first)->year, 100);
    EXPECT_EQ(date_parts(Date{first.days - 0.5, DateStatus::valid})->hour, 12);
    EXPECT_EQ(date_parts(last)->year, 9999);
    EXPECT_EQ(date_parts(last)->second, 59);
    for (double days : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e19, 1e10, first.days - 1,
                        last.days + 1.0 / 86400})
        EXPECT_FALSE(date_parts(Date{days, DateStatus::valid})) << days;
}

}  // namespace
}  // namespace ferrant::platform::db
