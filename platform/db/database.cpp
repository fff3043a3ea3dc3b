// Connections and single statements.
#include "platform/db/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "platform/db/statement.h"

namespace ferrant::platform::db {

// Gives each Connection sole ownership of a SQLite handle. Opening takes the path from the
// connection text, opens the file, then runs a first query through execute, which prepares, binds
// and steps a Statement. Moves leave null in the source and close skips a null handle, so
// destruction, assignment and reopening can all go through close.
Connection::~Connection() {
    close();
}

Connection::Connection(Connection&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

std::string data_source(std::string_view text) {
    constexpr std::string_view key = "data source=";
    auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
    // Only the searched text is lowered, so key itself must stay in lower case. "Mode=1;DATA
    // Source=a.db;X=2" gives "a.db"; without a later ';' the path runs to the end.
    auto it = std::search(text.begin(), text.end(), key.begin(), key.end(),
                          [&](char a, char b) { return lower(a) == b; });
    if (it == text.end()) return {};
    std::string_view rest = text.substr(size_t(it - text.begin()) + key.size());
    return std::string(rest.substr(0, rest.find(';')));
}

void Connection::open(std::string_view connection_text) {
    close();
    std::string path = data_source(connection_text);
    if (path.empty()) throw Error(SQLITE_CANTOPEN, "the connection names no data source");
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // The message is copied into error before the close, because sqlite3_errmsg points to
        // memory the handle owns. A failed open can still return a handle that needs closing.
        Error error(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        throw error;
    }
    handle_ = db;
    // A file that is not a database opens without complaint; its first read tells.
    try {
        execute(*this, "SELECT count(*) FROM sqlite_master");
    } catch (...) {
        close();
        throw;
    }
}

void Connection::close() {
    if (handle_) sqlite3_close_v2(std::exchange(handle_, nullptr));
}

void execute(Connection& connection, std::string_view sql, std::span<const Value> params) {
    Statement statement(connection, sql);
    statement.bind(params);
    while (statement.step()) {
    }
}

}  // namespace ferrant::platform::db
