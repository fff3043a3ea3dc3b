// The mapping from declared column types to value types.
#include "platform/db/value.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace ferrant::platform::db {

// Maps a column's declared type to a value type by its first word, compared in upper case. Exact
// names are tried before fragments, and null tells the reader to keep whatever type SQLite stored.
ValueType declared_type(std::string_view declaration) {
    std::string word;
    for (char c : declaration) {
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            // Leading spaces are skipped; after that the first character that is no letter ends
            // the word, so "double precision" gives DOUBLE and "VARCHAR(50)" gives VARCHAR.
            if (word.empty() && c == ' ') continue;
            break;
        }
        word += char(std::toupper(static_cast<unsigned char>(c)));
    }
    struct Row {
        std::string_view name;
        ValueType type;
    };
    static constexpr Row rows[] = {
        {"BOOLEAN", ValueType::boolean}, {"BIT", ValueType::boolean},
        {"YESNO", ValueType::boolean},   {"TINYINT", ValueType::byte},
        {"BYTE", ValueType::byte},       {"SMALLINT", ValueType::int16},
        {"INTEGER", ValueType::int32},   {"LONG", ValueType::int32},
        {"REAL", ValueType::single},     {"SINGLE", ValueType::single},
        {"DOUBLE", ValueType::real},     {"FLOAT", ValueType::real},
        {"DATE", ValueType::date},       {"DATETIME", ValueType::date},
    };
    for (const Row& row : rows)
        if (word == row.name) return row.type;
    // A fragment may stand anywhere in the word: NVARCHAR contains CHAR and becomes text.
    for (std::string_view text : {"CHAR", "TEXT", "CLOB", "MEMO"})
        if (word.find(text) != std::string::npos) return ValueType::text;
    return ValueType::null;
}

}  // namespace ferrant::platform::db
