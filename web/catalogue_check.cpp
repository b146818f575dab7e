// Opening the catalogue once at start.
#include "web/catalogue_check.h"

#include "common/ado/ado.h"
#include "common/ado/provider.h"
#include "common/runtime/conversions.h"

namespace tarn::web {

std::string catalogueProblem(const std::string& connectionString) {
  try {
    ado::Connection conn;
    conn.Open(connectionString, "", "");
    runtime::passOver([&] { conn.Close(); });
    return {};
  } catch (const runtime::RuntimeError& e) {
    return runtime::errorText(e);
  }
}

std::string catalogueWarning(const std::string& connectionString, const std::string& problem) {
  return "tarn-console: cannot open the catalogue \"" +
         ado::ConnectionString::parse(connectionString).shown() + "\": " + problem +
         "; serving anyway: its pages fail until the catalogue can be opened\n";
}

}  // namespace tarn::web
