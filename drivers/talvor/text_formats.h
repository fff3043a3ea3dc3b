// The suite's text routines: numbers with SI prefixes written and read back, durations
// and dates as text, messages with numbered inserts, the file-name cleaner and the table
// from suite codes to string resources. Numbers are written and read the same in every
// locale.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/db/date.h"
#include "platform/db/value.h"

namespace ferrant::talvor {

std::string FormatSignificant(double x, int digits);
// FormatSignificant cut to a 20-character buffer (19 characters), a final '.' removed.
std::string FormatSignificantBuf(double x, int digits);
std::string FormatFixedTrimmed(double x, int decimals);
// "1.5 k", "500 " (a trailing blank without a prefix), "-500" (none when negative).
std::string FormatSi(double x, int digits);
std::string FormatSi8(double x);
// FormatSi8 and the unit "HZ" in upper case, but for the milli prefix: "500 mHZ", "1.5 KHZ".
std::string FormatFrequency(double hz);
std::string FormatMegahertz(double mhz);
// A number, then an optional SI prefix as the first character of the rest. Another rest is
// refused unless `accept_other`.
bool ParseSiNumber(std::string_view text, double& out, bool accept_other);
bool ParseMegahertz(std::string_view text, double& out);
std::string DecimalCommaToPoint(std::string_view text);

// "hh:mm:ss" of the whole seconds; 24 hours or more are shown less 24 (once).
std::string FormatDuration(double seconds);
// "d/m/y h:m:s" without leading zeros; "00:00:00" for a date that is not valid.
std::string FormatDateTime(const platform::db::Date& date);
// Day, month, year, hour, minute, second as decimal integers in turn (a missing one is 0).
platform::db::Date ParseDateTime(std::string_view text);
// ParseDateTime of a field value's text; a date value is read in the form FormatDateTime
// writes, so it comes back to the second.
platform::db::Date ParseDateTimeValue(const platform::db::Value& value);

// Inserts for "%1", "%2", ...: an integer (decimal), a double (8 significant digits) or a text.
using Insert = std::variant<int, double, std::string>;
// Replaces "%n" (1 to 99) by insert n and "%%" by "%"; a "%n" without its insert is kept.
std::string FormatInserts(std::string_view format, std::span<const Insert> inserts);
// The same with string resource `id` as the format (empty when it is missing).
std::string FormatResourceInserts(unsigned id, std::span<const Insert> inserts);

// Every '.', '\', '/', ':', '*', '?', '"', '<', '>' and '|' becomes '_'.
std::string CleanFileName(std::string_view name);

// The string resource that suite code `code` stands for: 1 and 2 give 346; 7, 32 and 49
// give 347; 39 and 40 give 61285. Empty for any other code.
std::string SuiteCodeText(int code);

}  // namespace ferrant::talvor
