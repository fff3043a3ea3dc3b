// The suite database over SQLite: a connection opened from the provider's connection
// text (only its "Data Source=" path counts; the file is always opened read-write and
// shared), statements with bound parameters only, and the table schema.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/db/value.h"

struct sqlite3;

namespace ferrant::platform::db {

// A database error: the engine's code and its description.
struct Error : std::runtime_error {
    Error(int code, const std::string& description) : std::runtime_error(description), code(code) {}
    int code;
};

class Connection {
  public:
    Connection() = default;
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;

    // Opens the existing file named by "Data Source=" in `connection_text`; throws Error.
    void open(std::string_view connection_text);
    bool is_open() const { return handle_ != nullptr; }
    void close();
    sqlite3* native() const { return handle_; }

  private:
    sqlite3* handle_ = nullptr;
};

// The path after "Data Source=" (up to the next ';'), empty when there is none.
std::string data_source(std::string_view connection_text);

// Runs one statement with `params` bound to its '?' places; throws Error.
void execute(Connection& connection, std::string_view sql, std::span<const Value> params = {});

// The query behind the table schema: one row per table or view, with the fields
// TABLE_NAME and TABLE_TYPE.
inline constexpr std::string_view kTableSchemaQuery =
    "SELECT name AS TABLE_NAME, upper(type) AS TABLE_TYPE FROM sqlite_master "
    "WHERE type IN ('table', 'view') ORDER BY name";

}  // namespace ferrant::platform::db
