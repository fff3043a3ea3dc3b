// A prepared statement held for its scope, with the binding and column reading that the
// connection and the record sets share.
#pragma once

#include <sqlite3.h>

#include <new>
#include <span>
#include <string_view>

#include "platform/db/database.h"

namespace ferrant::platform::db {

class Statement {
  public:
    // Prepares `sql`; throws Error, also for a text without a statement.
    Statement(Connection& connection, std::string_view sql);
    // Prepares `sql`; stays empty when it cannot be prepared or holds no statement (a
    // closed connection still throws).
    Statement(Connection& connection, std::string_view sql, std::nothrow_t);
    ~Statement() { sqlite3_finalize(handle_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return handle_ != nullptr; }
    sqlite3_stmt* get() const { return handle_; }

    // Binds `params` to the '?' places (their count must match); throws Error.
    void bind(std::span<const Value> params);
    // One step: true for a row, false when done; throws Error.
    bool step();
    // Column `i` of the current row as a value of `wanted` type where the stored value fits.
    Value column(int i, ValueType wanted) const;

  private:
    sqlite3* db_;
    sqlite3_stmt* handle_ = nullptr;
};

[[noreturn]] void throw_error(sqlite3* db);

}  // namespace ferrant::platform::db
