// Record sets read whole at open and written back row by row through the rowid.
#include "platform/db/record_set.h"

#include <sqlite3.h>

#include <cctype>

#include "platform/db/statement.h"
#include "platform/win/ini_file.h"

namespace ferrant::platform::db {
namespace {

// Loads a query's whole result into memory and writes changed or new rows back by rowid. For a
// writable lock, opening first tries the query with a rowid column in front and keeps that form
// only if the other columns all come from one table; otherwise the query runs as given and the set
// refuses writes. Edits gather in the current row with a flag per field until update turns them
// into an UPDATE or INSERT and reads the row again. Table and column names cannot be bound as
// parameters, so they are quoted here, with inner quotes doubled.
std::string identifier(std::string_view name) {
    std::string q = "\"";
    for (char c : name) {
        q += c;
        if (c == '"') q += '"';
    }
    return q + '"';
}

// The query with "rowid, " put in front of its result columns, for a plain SELECT.
std::optional<std::string> with_rowid(std::string_view sql) {
    size_t start = 0;
    while (start < sql.size() && std::isspace(static_cast<unsigned char>(sql[start]))) ++start;
    std::string_view rest = sql.substr(start);
    // Seven characters are the least that can hold the keyword and the white space after it. A
    // query that starts otherwise, for example with WITH, is left for open to run unchanged.
    if (rest.size() < 7 || !win::equal_no_case(rest.substr(0, 6), "select") ||
        !std::isspace(static_cast<unsigned char>(rest[6])))
        return std::nullopt;
    std::string_view columns = rest.substr(7);
    while (!columns.empty() && std::isspace(static_cast<unsigned char>(columns.front())))
        columns.remove_prefix(1);
    // A rowid beside DISTINCT would make equal rows differ, and ALL must stand directly after
    // SELECT. A column such as "allocation" passes, as a letter follows "all".
    for (std::string_view word : {"distinct", "all"})
        if (columns.size() > word.size() &&
            win::equal_no_case(columns.substr(0, word.size()), word) &&
            !std::isalnum(static_cast<unsigned char>(columns[word.size()])))
            return std::nullopt;
    return "SELECT rowid, " + std::string(columns);
}

// The one table behind every result column from `first` on, or empty.
std::string single_table(sqlite3_stmt* statement, int first) {
    std::string table;
    int count = sqlite3_column_count(statement);
    for (int i = first; i < count; ++i) {
        const char* t = sqlite3_column_table_name(statement, i);
        const char* origin = sqlite3_column_origin_name(statement, i);
        // SQLite gives null names for a computed column, so one expression or a second table among
        // the columns makes the whole set read-only.
        if (!t || !origin || (!table.empty() && table != t)) return {};
        table = t;
    }
    return table;
}

}  // namespace

void RecordSet::open(Connection& connection, std::string_view sql, std::span<const Value> params,
                     CursorType cursor, LockType lock) {
    // The old set is dropped first and the new one is built in locals, so an error in preparing,
    // binding or reading leaves the set closed and empty.
    close();
    std::optional<Statement> statement;
    int first = 0;
    if (lock != LockType::read_only) {
        if (auto rowid_sql = with_rowid(sql)) {
            // The rowid form may fail to prepare, for instance when a join makes the name
            // ambiguous. That is no error yet: the non-throwing constructor leaves the statement
            // empty and the original query gets its turn.
            statement.emplace(connection, *rowid_sql, std::nothrow);
            if (*statement && !single_table(statement->get(), 1).empty())
                first = 1;
            else
                statement.reset();
        }
    }
    if (!statement) statement.emplace(connection, sql);
    sqlite3_stmt* s = statement->get();
    std::string table = first ? single_table(s, 1) : std::string();
    std::vector<Field> fields;
    for (int i = first; i < sqlite3_column_count(s); ++i) {
        const char* origin = sqlite3_column_origin_name(s, i);
        const char* declared = sqlite3_column_decltype(s, i);
        fields.push_back({sqlite3_column_name(s, i), origin ? origin : "",
                          declared_type(declared ? declared : "")});
    }
    statement->bind(params);
    std::vector<Row> rows;
    while (statement->step()) {
        Row row;
        if (first) row.rowid = sqlite3_column_int64(s, 0);
        for (size_t f = 0; f < fields.size(); ++f)
            row.values.push_back(statement->column(int(f) + first, fields[f].declared));
        row.changed.assign(fields.size(), false);
        rows.push_back(std::move(row));
    }
    // The set keeps a plain pointer, so the connection object must stay in place, open, for as
    // long as update may be called.
    connection_ = &connection;
    cursor_ = cursor;
    lock_ = lock;
    table_ = std::move(table);
    fields_ = std::move(fields);
    rows_ = std::move(rows);
    current_ = 0;
    open_ = true;
}

void RecordSet::close() {
    open_ = false;
    connection_ = nullptr;
    table_.clear();
    fields_.clear();
    rows_.clear();
    current_ = 0;
}

void RecordSet::move_next() {
    // Moving from the last row is allowed and sets eof; only a further move throws.
    if (eof()) throw Error(SQLITE_RANGE, "no current record");
    ++current_;
}

const std::string& RecordSet::field_name(size_t index) const {
    check_field(index);
    return fields_[index].name;
}

std::optional<size_t> RecordSet::field_index(std::string_view name) const {
    // When two columns share a name, the first one wins.
    for (size_t i = 0; i < fields_.size(); ++i)
        if (win::equal_no_case(fields_[i].name, name)) return i;
    return std::nullopt;
}

void RecordSet::check_field(size_t index) const {
    if (index >= fields_.size()) throw Error(SQLITE_RANGE, "no such field");
}

RecordSet::Row& RecordSet::current_row() {
    if (eof()) throw Error(SQLITE_RANGE, "no current record");
    return rows_[current_];
}

const RecordSet::Row& RecordSet::current_row() const {
    if (eof()) throw Error(SQLITE_RANGE, "no current record");
    return rows_[current_];
}

const Value& RecordSet::value(size_t index) const {
    check_field(index);
    return current_row().values[index];
}

void RecordSet::set_value(size_t index, Value value) {
    check_field(index);
    if (!updatable() || lock_ == LockType::read_only)
        throw Error(SQLITE_READONLY, "the record set cannot be changed");
    Row& row = current_row();
    row.values[index] = std::move(value);
    // The flag is set even if the new value equals the old one. The value method returns the new
    // value at once, before update has stored it.
    row.changed[index] = true;
}

void RecordSet::add_new() {
    if (!open_ || !updatable()) throw Error(SQLITE_READONLY, "the record set cannot be changed");
    // The row has no rowid, which is how update tells an INSERT from an UPDATE. Growing rows_ can
    // move the rows, so references obtained from value may no longer hold.
    rows_.push_back(
        {std::nullopt, std::vector<Value>(fields_.size()), std::vector<bool>(fields_.size())});
    current_ = rows_.size() - 1;
}

void RecordSet::update() {
    Row& row = current_row();
    if (!updatable()) throw Error(SQLITE_READONLY, "the record set cannot be changed");
    std::vector<Value> params;
    std::string assignments, names, places;
    // Builds the column lists and the parameters in step, so each '?' meets its value. With a and
    // b changed, assignments is "a" = ?, "b" = ? and places is ?, ?.
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (!row.changed[i]) continue;
        const char* comma = params.empty() ? "" : ", ";
        assignments += comma + identifier(fields_[i].column) + " = ?";
        names += comma + identifier(fields_[i].column);
        places += std::string(comma) + "?";
        params.push_back(row.values[i]);
    }
    if (row.rowid) {
        // An existing row without changes needs no statement and is not read again.
        if (params.empty()) return;
        // The rowid goes in last because its '?' follows the assignments.
        params.emplace_back(std::in_place_type<int64_t>, *row.rowid);
        execute(*connection_,
                "UPDATE " + identifier(table_) + " SET " + assignments + " WHERE rowid = ?",
                params);
    } else {
        // With no field set, an empty column list would not be valid SQL, so DEFAULT VALUES
        // inserts the row. If the statement throws, the changed flags remain and update can be
        // called again.
        execute(*connection_,
                params.empty() ? "INSERT INTO " + identifier(table_) + " DEFAULT VALUES"
                               : "INSERT INTO " + identifier(table_) + " (" + names + ") VALUES (" +
                                     places + ")",
                params);
        // SQLite keeps this number per connection, so it is read before anything else can insert.
        // From now on the row is updated instead of inserted.
        row.rowid = sqlite3_last_insert_rowid(connection_->native());
    }
    // Reading back picks up column defaults and the conversions SQLite made on storing. The
    // columns are listed in field order, so column i belongs to field i.
    std::string columns;
    for (const Field& f : fields_) columns += (columns.empty() ? "" : ", ") + identifier(f.column);
    Statement reread(*connection_,
                     "SELECT " + columns + " FROM " + identifier(table_) + " WHERE rowid = ?");
    const Value id(std::in_place_type<int64_t>, *row.rowid);
    reread.bind(std::span(&id, 1));
    if (reread.step())
        for (size_t i = 0; i < fields_.size(); ++i)
            row.values[i] = reread.column(int(i), fields_[i].declared);
    row.changed.assign(fields_.size(), false);
}

}  // namespace ferrant::platform::db
