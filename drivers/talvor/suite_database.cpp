// Opening and closing the suite database, and its table list.
#include "drivers/talvor/suite_database.h"

#include <cstdio>

#include "drivers/talvor/ado_set.h"
#include "drivers/talvor/app_message_box.h"
#include "drivers/talvor/constants.h"
#include "drivers/talvor/msg_exception.h"
#include "drivers/talvor/registry.h"
#include "platform/win/ini_file.h"
#include "platform/win/message_box.h"

namespace ferrant::talvor {
namespace {

// Set by an open that needed the password.
bool database_protected = false;

bool is_ace(std::string_view path) {
    return path.find(".accdb") != std::string_view::npos ||
           path.find(".ACCDB") != std::string_view::npos;
}

// Read from the registry at each use; between calls only the flag database_protected is kept,
// never the password.
std::string database_password() {
    return ReadRegString(Hive::local_machine, kSuiteName, kDatabases, kPassword, "");
}

}  // namespace

std::string ConnectionText(std::string_view path) {
    return std::string("Provider=") +
           (is_ace(path) ? "Microsoft.ACE.OLEDB.12.0;" : "Microsoft.Jet.OLEDB.4.0;") +
           "Data Source=" + std::string(path);
}

std::unique_ptr<Connection> OpenSuiteDatabase() {
    std::string path = ReadRegString(Hive::local_machine, kSuiteName, kDatabases, kTalvor3, "");
    // No stored path means no database: the result is null without a box, unlike an open that
    // fails.
    if (path.empty()) return nullptr;
    std::string text = ConnectionText(path);
    auto connection = std::make_unique<Connection>();
    try {
        // The inner try swallows the first error, whatever its cause, and makes it the signal to
        // retry with the password. Only an error of the second attempt reaches the handlers below
        // and is shown. The flag changes only after an open has succeeded.
        try {
            connection->open(text);
            database_protected = false;
        } catch (const platform::db::Error&) {
            // The clause brings its own leading semicolon because the connection text ends with
            // the bare path.
            text +=
                is_ace(path) ? ";ACE OLEDB:Database Password=" : ";Jet OLEDB:Database Password=";
            text += database_password();
            connection->open(text);
            database_protected = true;
        }
        return connection;
    } catch (const platform::db::Error& e) {
        ShowComError(e.code, e.what());
    } catch (const std::exception& e) {
        ReportException(e);
    }
    return nullptr;
}

int CloseSuiteDatabase(std::unique_ptr<Connection>& connection) {
    if (!connection) return 0;
    // Resetting through the reference leaves the caller's pointer null, so a second call returns
    // 0.
    connection.reset();
    return 1;
}

std::string GetPasswordClause() {
    return database_protected ? ";Jet OLEDB:Database Password=" + database_password()
                              : std::string();
}

bool TableExists(Connection& connection, std::string_view table) {
    CADOSet schema(&connection, 0);
    // A table list that cannot be opened counts as the table being absent.
    if (!schema.Open(platform::db::kTableSchemaQuery)) return false;
    for (; !schema.IsEOF(); schema.MoveNext()) {
        // Declared inside the loop so that it starts empty and no name carries over from the row
        // before.
        std::string name;
        schema.GetText("TABLE_NAME", name);
        if (platform::win::equal_no_case(name, table)) return true;
    }
    return false;
}

void ShowComError(int code, std::string_view description) {
    char head[64];
    // The code appears as a signed decimal and as its bits in hexadecimal: -2147467259 gives
    // "-2147467259 (80004005)". The head needs at most 41 characters; the description is appended
    // outside the buffer, so its length does not matter.
    std::snprintf(head, sizeof head, "Run-time error '%d (%x)'\n\n", code, unsigned(code));
    AppMessageBox(head + std::string(description), platform::win::MB_OK);
}

}  // namespace ferrant::talvor
