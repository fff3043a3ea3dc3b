// Prepared statements: binding values and reading columns as typed values.
#include "platform/db/statement.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace ferrant::platform::db {
namespace {

// A value outside T's range stays a 64-bit integer instead of wrapping: for `uint8_t`, 200 comes
// back as a byte and 300 as the int64 300. A column's values can therefore differ in type from row
// to row.
template <typename T>
Value integer_as(int64_t v) {
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return v;
    return T(v);
}

// "YYYY-MM-DD", optionally followed by " HH:MM[:SS]" or "THH:MM[:SS]".
std::optional<Date> parse_date(const char* text) {
    DateParts p{};
    char separator = 0;
    // `%n` stores how far the scan got and is not counted in `n`. It is set after the day, the
    // minute and the second, so `taken` marks the end of the last complete form.
    int taken = 0;
    int n = std::sscanf(text, "%4d-%2d-%2d%n%c%2d:%2d%n:%2d%n", &p.year, &p.month, &p.day, &taken,
                        &separator, &p.hour, &p.minute, &taken, &p.second, &taken);
    // Requiring the text to end at `taken` rejects half-written times and trailing characters:
    // "2024-05-06 07" stops with `taken` at 10, on the space, and fractional seconds leave a '.'
    // behind. The `n < 3` test comes first because `taken` is then still 0.
    if (n < 3 || text[taken] != '\0' || (n > 3 && separator != ' ' && separator != 'T'))
        return std::nullopt;
    if (n == 4) return std::nullopt;
    // The scan checks digits only; `make_date` turns down days such as 2023-02-30.
    Date d = make_date(p);
    if (d.status != DateStatus::valid) return std::nullopt;
    return d;
}

// The text of a date; nothing for a day count beyond the calendar's years.
std::optional<std::string> date_text(const Date& d) {
    // `date_parts` keeps the year within 100 to 9999, so the text is 19 characters and fits the
    // buffer. The time is written even at midnight: 1.25 gives "1899-12-31 06:00:00".
    auto p = date_parts(d);
    if (!p) return std::nullopt;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p->year, p->month, p->day,
                  p->hour, p->minute, p->second);
    return text;
}

}  // namespace

// Reads the connection's most recent error, so call it before any other SQLite call on `db`.
[[noreturn]] void throw_error(sqlite3* db) {
    throw Error(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

Statement::Statement(Connection& connection, std::string_view sql)
    : Statement(connection, sql, std::nothrow) {
    if (handle_) return;
    // An empty handle has two causes: a failed prepare leaves its code on the connection, while
    // blank or comment-only text prepares with SQLITE_OK and yields no statement.
    if (sqlite3_errcode(db_) != SQLITE_OK) throw_error(db_);
    throw Error(SQLITE_MISUSE, "no statement");
}

Statement::Statement(Connection& connection, std::string_view sql, std::nothrow_t)
    : db_(connection.native()) {
    if (!db_) throw Error(SQLITE_MISUSE, "the connection is closed");
    // The length is passed because a string_view need not end in a null. With no tail pointer,
    // text after the first statement is ignored.
    if (sqlite3_prepare_v2(db_, sql.data(), int(sql.size()), &handle_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(handle_);
        handle_ = nullptr;
    }
}

// Bind before the first `step`: SQLite refuses new values on a running statement, and this class
// has no reset.
void Statement::bind(std::span<const Value> params) {
    // SQLite treats an unbound place as NULL, so a short list would otherwise run with silent
    // nulls.
    if (sqlite3_bind_parameter_count(handle_) != int(params.size()))
        throw Error(SQLITE_RANGE, "the statement's parameters and the values differ in number");
    for (int i = 0; i < int(params.size()); ++i) {
        const Value& v = params[size_t(i)];
        int rc = SQLITE_OK;
        switch (type_of(v)) {
            case ValueType::null:
                // SQLite numbers parameters from 1, the span from 0.
                rc = sqlite3_bind_null(handle_, i + 1);
                break;
            case ValueType::boolean:
                rc = sqlite3_bind_int(handle_, i + 1, std::get<bool>(v));
                break;
            case ValueType::byte:
                rc = sqlite3_bind_int(handle_, i + 1, std::get<uint8_t>(v));
                break;
            case ValueType::int16:
                rc = sqlite3_bind_int(handle_, i + 1, std::get<int16_t>(v));
                break;
            case ValueType::int32:
                rc = sqlite3_bind_int(handle_, i + 1, std::get<int32_t>(v));
                break;
            case ValueType::int64:
                rc = sqlite3_bind_int64(handle_, i + 1, std::get<int64_t>(v));
                break;
            case ValueType::single:
                rc = sqlite3_bind_double(handle_, i + 1, std::get<float>(v));
                break;
            case ValueType::real:
                rc = sqlite3_bind_double(handle_, i + 1, std::get<double>(v));
                break;
            case ValueType::date: {
                const Date& d = std::get<Date>(v);
                // Both the invalid and the null status are stored as NULL, so the distinction is
                // lost on reading back.
                if (d.status != DateStatus::valid) {
                    rc = sqlite3_bind_null(handle_, i + 1);
                    break;
                }
                const std::optional<std::string> text = date_text(d);
                if (!text) throw Error(SQLITE_MISMATCH, "the date lies outside the calendar");
                // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because `text` ends
                // with this case, before the statement is stepped.
                rc = sqlite3_bind_text(handle_, i + 1, text->c_str(), -1, SQLITE_TRANSIENT);
                break;
            }
            case ValueType::text: {
                const std::string& s = std::get<std::string>(v);
                // The explicit length keeps embedded nulls, and an empty string is stored as empty
                // text, not NULL.
                rc = sqlite3_bind_text(handle_, i + 1, s.data(), int(s.size()), SQLITE_TRANSIENT);
                break;
            }
        }
        if (rc != SQLITE_OK) throw_error(db_);
    }
}

bool Statement::step() {
    int rc = sqlite3_step(handle_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw_error(db_);
}

Value Statement::column(int i, ValueType wanted) const {
    // Take the type before reading any value: SQLite leaves it undefined once a read has converted
    // the column.
    int stored = sqlite3_column_type(handle_, i);
    if (stored == SQLITE_NULL) return std::monostate{};
    bool numeric = stored == SQLITE_INTEGER || stored == SQLITE_FLOAT;
    int64_t integer = sqlite3_column_int64(handle_, i);
    double real = sqlite3_column_double(handle_, i);
    auto text = [&] {
        // Fetch the text before its byte count, so that the count is that of the UTF-8 form.
        const char* t = reinterpret_cast<const char*>(sqlite3_column_text(handle_, i));
        return std::string(t ? t : "", size_t(sqlite3_column_bytes(handle_, i)));
    };
    switch (wanted) {
        case ValueType::boolean:
            // Any nonzero integer is true, so a stored -1 reads as true and would be bound again
            // as 1.
            if (stored == SQLITE_INTEGER) return integer != 0;
            break;
        case ValueType::byte:
            // A byte column may hold a signed byte; its negative values do not fit the
            // unsigned byte and are carried as 16-bit.
            if (stored == SQLITE_INTEGER && integer < 0 && integer >= INT8_MIN)
                return int16_t(integer);
            if (stored == SQLITE_INTEGER) return integer_as<uint8_t>(integer);
            break;
        case ValueType::int16:
            if (stored == SQLITE_INTEGER) return integer_as<int16_t>(integer);
            break;
        case ValueType::int32:
            if (stored == SQLITE_INTEGER) return integer_as<int32_t>(integer);
            break;
        case ValueType::single:
            if (numeric) return float(real);
            break;
        case ValueType::real:
            if (numeric) return real;
            break;
        case ValueType::date:
            // A number is taken as a day count without a range check: 2.5 is 1900-01-01 12:00. One
            // beyond the calendar passes here but makes `bind` throw.
            if (numeric) return Date{real, DateStatus::valid};
            if (stored == SQLITE_TEXT) {
                if (auto d =
                        parse_date(reinterpret_cast<const char*>(sqlite3_column_text(handle_, i))))
                    return *d;
            }
            break;
        case ValueType::text:
            return text();
        default:
            break;
    }
    // Values that do not fit the wanted type keep their stored one: 3.5 in a 32-bit column comes
    // back as a double, an unparsable date as its text.
    if (stored == SQLITE_INTEGER) return integer;
    if (stored == SQLITE_FLOAT) return real;
    return text();
}

}  // namespace ferrant::platform::db
