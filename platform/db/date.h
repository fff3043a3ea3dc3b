// A date as the suite's record sets carry it: days (with the time as the fraction)
// counted from 1899-12-30 0:00, and a status that says whether it holds a date.
#pragma once

#include <optional>

namespace ferrant::platform::db {

enum class DateStatus { valid = 0, invalid = 1, null = 2 };

struct Date {
    double days = 0;
    DateStatus status = DateStatus::valid;
    bool operator==(const Date&) const = default;
};

struct DateParts {
    int year, month, day, hour, minute, second;
};

// The date of those parts, or one with the status invalid when a part is out of range
// (year 100 to 9999, a real day of the month, 0:00:00 to 23:59:59).
Date make_date(const DateParts& parts);
// The parts of a valid date, to the nearest second; nothing for another status and for a
// day count that is not finite or lies outside the years 100 to 9999.
std::optional<DateParts> date_parts(const Date& date);

}  // namespace ferrant::platform::db
