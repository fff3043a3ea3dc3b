// Conversions between day counts and calendar parts (proleptic Gregorian calendar).
#include "platform/db/date.h"

#include <cmath>

namespace ferrant::platform::db {
namespace {

// Days from 1970-01-01 to the given civil date (H. Hinnant's algorithm).
long days_from_civil(long y, unsigned m, unsigned d) {
    // January and February count as the end of the preceding year, which puts the leap day last
    // and keeps the month formula regular.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // The month term is 0 for March up to 11 for February. 1899-12-30 has month 9, day of year 304
    // and, in era 4, year 299: 584388 + 109511 - 719468 = -25569, the value of kEpoch.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + long(doe) - 719468;
}

void civil_from_days(long z, int& y, int& m, int& d) {
    // Undoes days_from_civil with the same shift. Day 0 becomes 719468: era 4, year 369 of it, day
    // 306 of a year begun in March, so month 10 and 1970-01-01.
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(long(yoe) + era * 400 + (m <= 2));
}

// 1899-12-30 counted from 1970-01-01.
constexpr long kEpoch = -25569;

}  // namespace

Date make_date(const DateParts& p) {
    static const int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (p.year % 4 == 0 && p.year % 100 != 0) || p.year % 400 == 0;
    // The month is tested before it indexes month_days; the short-circuit keeps a bad month from
    // reading outside the table.
    if (p.year < 100 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
        p.day > month_days[p.month - 1] || (p.month == 2 && p.day == 29 && !leap) || p.hour < 0 ||
        p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 || p.second > 59)
        return Date{0, DateStatus::invalid};
    double day = double(days_from_civil(p.year, unsigned(p.month), unsigned(p.day)) - kEpoch);
    double time = (p.hour * 3600 + p.minute * 60 + p.second) / 86400.0;
    // Before the epoch the fraction counts forward from the day's start, as the day number
    // counts backward: -1.25 is 1899-12-29 6:00.
    return Date{day < 0 ? day - time : day + time, DateStatus::valid};
}

std::optional<DateParts> date_parts(const Date& date) {
    // Well beyond the years 100 to 9999 both ways, and well inside a long.
    constexpr double kDayLimit = 1e7;
    if (date.status != DateStatus::valid || !(std::fabs(date.days) < kDayLimit))
        return std::nullopt;
    double whole = std::trunc(date.days);
    long seconds = std::lround(std::fabs(date.days - whole) * 86400.0);
    long day = long(whole);
    if (seconds >= 86400) {
        seconds -= 86400;
        day += date.days < 0 ? -1 : 1;
    }
    DateParts p{};
    civil_from_days(day + kEpoch, p.year, p.month, p.day);
    p.hour = int(seconds / 3600);
    p.minute = int(seconds / 60 % 60);
    p.second = int(seconds % 60);
    if (p.year < 100 || p.year > 9999) return std::nullopt;
    return p;
}

}  // namespace ferrant::platform::db
