// A record set: the rows of one SELECT read into memory, each with its table's rowid, so
// that a set over one table can be written back (UPDATE ... WHERE rowid=?) and grown
// (INSERT). A set opened read-only, or over a query that is not one table's, refuses
// writes. Field names are matched without regard to case.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/database.h"
#include "platform/db/value.h"

namespace ferrant::platform::db {

// Numbered like the automation library's cursor and lock types.
enum class CursorType { forward_only = 0, keyset = 1, dynamic = 2, static_cursor = 3 };
enum class LockType { read_only = 1, pessimistic = 2, optimistic = 3 };

class RecordSet {
  public:
    // Runs `sql` with `params` bound to its '?' places; throws Error.
    void open(Connection& connection, std::string_view sql, std::span<const Value> params,
              CursorType cursor, LockType lock);
    void close();
    bool is_open() const { return open_; }
    CursorType cursor_type() const { return cursor_; }
    LockType lock_type() const { return lock_; }
    bool updatable() const { return !table_.empty(); }

    bool eof() const { return current_ >= rows_.size(); }
    void move_next();

    size_t field_count() const { return fields_.size(); }
    const std::string& field_name(size_t index) const;
    std::optional<size_t> field_index(std::string_view name) const;

    // The current row's field; throws Error at the end of the set or for a bad index.
    const Value& value(size_t index) const;
    // Changes the current row's field until `update`; throws Error when the set refuses writes.
    void set_value(size_t index, Value value);
    // Starts a new row (all fields null) that `update` inserts.
    void add_new();
    // Writes the current row's changes and reads the row back; throws Error.
    void update();

  private:
    struct Field {
        std::string name;    // as the query names it
        std::string column;  // the table's column behind it, empty when there is none
        ValueType declared;
    };
    struct Row {
        std::optional<int64_t> rowid;  // none for a row not yet inserted
        std::vector<Value> values;
        std::vector<bool> changed;
    };
    Row& current_row();
    const Row& current_row() const;
    void check_field(size_t index) const;

    Connection* connection_ = nullptr;
    bool open_ = false;
    CursorType cursor_ = CursorType::forward_only;
    LockType lock_ = LockType::read_only;
    std::string table_;  // the one table behind an updatable set
    std::vector<Field> fields_;
    std::vector<Row> rows_;
    size_t current_ = 0;
};

}  // namespace ferrant::platform::db
