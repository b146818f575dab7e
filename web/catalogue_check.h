// The catalogue's connection tried once as tarn-console starts, so a connection that cannot be
// opened is told of at once rather than on the first page; the console serves either way, since
// the database may well come up later. Called by the program's main().
#pragma once

#include <string>

namespace tarn::web {

// Empty when the connection opens (it is closed again); else what went wrong, "number :
// description".
std::string catalogueProblem(const std::string& connectionString);

// The line tarn-console writes on standard error for such a problem, naming the connection
// without its password.
std::string catalogueWarning(const std::string& connectionString, const std::string& problem);

}  // namespace tarn::web
