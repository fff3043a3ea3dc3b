// Typed access to the fields of a record set.
#include "drivers/talvor/ado_set.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "drivers/talvor/decimal.h"
#include "drivers/talvor/msg_exception.h"
#include "drivers/talvor/suite_database.h"

namespace ferrant::talvor {
namespace {

using platform::db::DateStatus;
using platform::db::ValueType;

// Converts between the database's variant values and plain C++ types. The readers share one
// contract: 1 for a value, 0 for a null with the output set to its empty form, and an exception
// from here for a type they do not accept. Overloads by name first turn the name into an index,
// then follow the same path as those by index. Open and GetValueText catch and report exceptions,
// while the other reads and writes let them reach the caller.
[[noreturn]] void wrong_type() {
    throw CMsgException("Type de donnée incorrecte");
}

// The integer reads; `true_value` is what boolean true reads as.
int read_int(const Value& v, int32_t true_value, int32_t& out) {
    switch (platform::db::type_of(v)) {
        case ValueType::null:
            out = 0;
            return 0;
        case ValueType::boolean:
            out = std::get<bool>(v) ? true_value : 0;
            return 1;
        case ValueType::byte:
            out = std::get<uint8_t>(v);
            return 1;
        case ValueType::int16:
            out = std::get<int16_t>(v);
            return 1;
        case ValueType::int32:
            out = std::get<int32_t>(v);
            return 1;
        default:
            wrong_type();
    }
}

// Accepts only the two floating-point types, so an integer field throws. Reading a double into a
// float rounds it to the nearest float.
template <typename T>
int read_number(const Value& v, T& out) {
    switch (platform::db::type_of(v)) {
        case ValueType::null:
            out = 0;
            return 0;
        case ValueType::single:
            out = T(std::get<float>(v));
            return 1;
        case ValueType::real:
            out = T(std::get<double>(v));
            return 1;
        default:
            wrong_type();
    }
}

// A field of blanks gives an empty text and 1, while a null gives an empty text and 0, so only the
// result tells them apart. The cast to unsigned char is needed because isspace is undefined for
// negative values other than EOF.
int read_text(const Value& v, std::string& out) {
    out.clear();
    if (platform::db::type_of(v) == ValueType::null) return 0;
    if (platform::db::type_of(v) != ValueType::text) wrong_type();
    out = std::get<std::string>(v);
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
    return 1;
}

int read_date(const Value& v, Date& out) {
    if (platform::db::type_of(v) == ValueType::null) {
        out = Date{0, DateStatus::invalid};
        return 0;
    }
    if (platform::db::type_of(v) != ValueType::date) wrong_type();
    out = std::get<Date>(v);
    return 1;
}

// Infinities are written as "NAN" too, not only NaN itself.
std::string number_text(double v, int digits) {
    if (!std::isfinite(v)) return "NAN";
    return format_general(v, digits);
}

}  // namespace

std::string VariantToText(const Value& v) {
    switch (platform::db::type_of(v)) {
        case ValueType::null:
            return {};
        case ValueType::boolean:
            return std::get<bool>(v) ? "True" : "False";
        case ValueType::byte:
            return std::to_string(std::get<uint8_t>(v));
        case ValueType::int16:
            return std::to_string(std::get<int16_t>(v));
        case ValueType::int32:
            return std::to_string(std::get<int32_t>(v));
        case ValueType::int64:
            return std::to_string(std::get<int64_t>(v));
        case ValueType::single:
            // The float is widened to double on the way, so 0.1f arrives as about 0.10000000149;
            // the limit of 7 digits keeps that conversion noise out of the text.
            return number_text(std::get<float>(v), 7);
        case ValueType::real:
            return number_text(std::get<double>(v), 15);
        case ValueType::date: {
            auto p = platform::db::date_parts(std::get<Date>(v));
            // A date that cannot be split into parts gives an empty text, the same as a null.
            if (!p) return {};
            char text[32];
            std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p->year, p->month,
                          p->day, p->hour, p->minute, p->second);
            return text;
        }
        case ValueType::text:
            return std::get<std::string>(v);
    }
    return {};
}

int CADOSet::Open(std::string_view sql, std::span<const Value> params) {
    using platform::db::CursorType;
    using platform::db::LockType;
    // Mode 2 pairs a dynamic cursor with pessimistic locking and mode 3 a static cursor with
    // optimistic locking. Any other mode is cast to the cursor type as it stands and opened
    // read-only.
    CursorType cursor = mode_ == 2   ? CursorType::dynamic
                        : mode_ == 3 ? CursorType::static_cursor
                                     : static_cast<CursorType>(mode_);
    LockType lock = mode_ == 2   ? LockType::pessimistic
                    : mode_ == 3 ? LockType::optimistic
                                 : LockType::read_only;
    try {
        // Thrown inside the try so that a missing connection is reported like a database error and
        // gives 0.
        if (!connection_) throw platform::db::Error(21, "no connection");
        set_.open(*connection_, sql, params, cursor, lock);
        return 1;
    } catch (const platform::db::Error& e) {
        ShowComError(e.code, e.what());
    } catch (const std::exception& e) {
        ReportException(e);
    }
    return 0;
}

// An unknown name throws, so callers can use the index without checking it.
size_t CADOSet::index_of(std::string_view name) const {
    auto index = set_.field_index(name);
    if (!index) throw platform::db::Error(1, "no field named " + std::string(name));
    return *index;
}

int CADOSet::GetInt(size_t index, int32_t& out) const {
    // Boolean true reads as -1 by index but as 1 by name, so swapping one overload for the other
    // changes the result for boolean fields.
    return read_int(set_.value(index), -1, out);
}
int CADOSet::GetInt(std::string_view name, int32_t& out) const {
    return read_int(set_.value(index_of(name)), 1, out);
}
int CADOSet::GetFloat(size_t index, float& out) const {
    return read_number(set_.value(index), out);
}
int CADOSet::GetFloat(std::string_view name, float& out) const {
    return read_number(set_.value(index_of(name)), out);
}
int CADOSet::GetDouble(size_t index, double& out) const {
    return read_number(set_.value(index), out);
}
int CADOSet::GetDouble(std::string_view name, double& out) const {
    return read_number(set_.value(index_of(name)), out);
}
int CADOSet::GetText(size_t index, std::string& out) const {
    return read_text(set_.value(index), out);
}
int CADOSet::GetText(std::string_view name, std::string& out) const {
    return read_text(set_.value(index_of(name)), out);
}
int CADOSet::GetDate(size_t index, Date& out) const {
    return read_date(set_.value(index), out);
}
int CADOSet::GetDate(std::string_view name, Date& out) const {
    return read_date(set_.value(index_of(name)), out);
}

// Goes through the integer reader, so integer fields work as well: 5 gives 1, 0 gives 0, and a
// null gives 0 with the result 0.
int CADOSet::GetBool(std::string_view name, uint8_t& out) const {
    int32_t v = 0;
    int read = read_int(set_.value(index_of(name)), 1, v);
    out = v != 0;
    return read;
}

// An empty text can mean a null, an empty field or a failure that has been reported.
std::string CADOSet::GetValueText(std::string_view name) const {
    try {
        return VariantToText(set_.value(index_of(name)));
    } catch (const std::exception& e) {
        ReportException(e);
    }
    return {};
}

// Every setter ends here. The 1 is unconditional, so a failure can only show as an exception.
int CADOSet::set(size_t index, Value value) {
    set_.set_value(index, std::move(value));
    return 1;
}

int CADOSet::SetNull(size_t index) {
    return set(index, std::monostate{});
}
int CADOSet::SetNull(std::string_view name) {
    return set(index_of(name), std::monostate{});
}
int CADOSet::SetInt(size_t index, int32_t value) {
    return set(index, value);
}
int CADOSet::SetInt(std::string_view name, int32_t value) {
    return set(index_of(name), value);
}
int CADOSet::SetFloat(size_t index, float value) {
    return set(index, value);
}
int CADOSet::SetFloat(std::string_view name, float value) {
    return set(index_of(name), value);
}
int CADOSet::SetDouble(size_t index, double value) {
    return set(index, value);
}
int CADOSet::SetDouble(std::string_view name, double value) {
    return set(index_of(name), value);
}
int CADOSet::SetText(size_t index, std::string_view value) {
    // The copy gives the variant a string of its own, independent of the caller's buffer.
    return set(index, std::string(value));
}
int CADOSet::SetText(std::string_view name, std::string_view value) {
    return set(index_of(name), std::string(value));
}
int CADOSet::SetDate(size_t index, const Date& value) {
    return set(index, value);
}
int CADOSet::SetDate(std::string_view name, const Date& value) {
    // Only the days are passed on, without the status; the overload by index passes the whole
    // Date.
    return set(index_of(name), value.days);
}
int CADOSet::SetBool(std::string_view name, int value) {
    // The comparison yields a bool, so the field receives a boolean and not an integer, and any
    // non-zero value counts as true.
    return set(index_of(name), value != 0);
}

// Starts at the current row without rewinding and leaves the set at its end, so a second call
// straight after would write at most the header.
void CADOSet::ExportText(std::ostream& out, bool with_header) {
    if (with_header) {
        std::string line;
        for (size_t i = 0; i < set_.field_count(); ++i)
            line += (i ? "\t" : "") + set_.field_name(i);
        out << line << '\n';
    }
    for (; !set_.eof(); set_.move_next()) {
        std::string line;
        for (size_t i = 0; i < set_.field_count(); ++i) {
            const Value& v = set_.value(i);
            if (i) line += '\t';
            // Doubles get 6 digits here instead of the 15 of VariantToText; floats keep their 7. A
            // null adds nothing between its tabs, so the later columns stay in place.
            line += platform::db::type_of(v) == ValueType::real
                        ? number_text(std::get<double>(v), 6)
                        : VariantToText(v);
        }
        out << line << '\n';
    }
}

}  // namespace ferrant::talvor
