// The suite database connection: its path is the local-machine registry string
// "Databases" / "Talvor3"; the connection text names the provider by the path's ending.
// A failed open is retried once with the password clause; the password is an
// installation setting (local-machine "Databases" / "Password") and is never shown.
// Errors are shown in a box and give a null connection.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/db/database.h"

namespace ferrant::talvor {

using Connection = platform::db::Connection;

// "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=<path>" when the path holds ".accdb" or
// ".ACCDB", else the same with "Microsoft.Jet.OLEDB.4.0".
std::string ConnectionText(std::string_view path);

std::unique_ptr<Connection> OpenSuiteDatabase();
// 0 for a null connection; else closes it and frees it, 1.
int CloseSuiteDatabase(std::unique_ptr<Connection>& connection);
// ";Jet OLEDB:Database Password=" and the password once an open needed it, else empty.
std::string GetPasswordClause();

// True when the database has a table (or view) of that name, compared without case.
bool TableExists(Connection& connection, std::string_view table);

// The box "Run-time error '<code> (<hex code>)'\n\n<description>".
void ShowComError(int code, std::string_view description);

}  // namespace ferrant::talvor
