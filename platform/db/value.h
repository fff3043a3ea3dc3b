// A field value of a record set. Its type comes from the column's declared type when the
// stored value fits it, else from how SQLite stored it (a big integer, a double, a text).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/db/date.h"

namespace ferrant::platform::db {

// The index of each type in Value's variant.
enum class ValueType { null, boolean, byte, int16, int32, int64, single, real, date, text };

using Value = std::variant<std::monostate, bool, uint8_t, int16_t, int32_t, int64_t, float, double,
                           Date, std::string>;

inline ValueType type_of(const Value& v) {
    return static_cast<ValueType>(v.index());
}

// The value type a declared column type stands for: BOOLEAN, BIT, YESNO boolean; TINYINT,
// BYTE byte (a negative signed byte comes as 16-bit); SMALLINT 16-bit; INTEGER, LONG
// 32-bit; REAL, SINGLE single; DOUBLE, FLOAT double; DATE, DATETIME date; CHAR, TEXT,
// CLOB, MEMO types text; null for any other.
ValueType declared_type(std::string_view declaration);

}  // namespace ferrant::platform::db
