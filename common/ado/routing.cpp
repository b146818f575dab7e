// Choosing a provider for a connection string, the way ADO chooses an OLE DB provider, and the
// test override that takes every connection.
#include <mutex>

#include "common/ado/embedded/embedded_provider.h"
#include "common/ado/odbc/odbc_provider.h"
#include "common/ado/provider.h"
#include "common/runtime/conversions.h"

namespace tarn::ado {

namespace {

std::mutex overrideMutex;
std::shared_ptr<Provider> overrideProvider;  // guarded by overrideMutex

constexpr const char* kEmbedded = "TarnEmbedded";

std::unique_ptr<Session> openEmbedded(const std::string& file) {
  if (file.empty())
    throw DatabaseError(code::kUnspecified,
                        "The embedded engine needs a database file: no Data Source was given.");
  return embedded::openDatabase(file);
}

}  // namespace

std::unique_ptr<Session> openSession(const std::string& connectionString, const std::string& user,
                                     const std::string& password, int connectTimeout) {
  const ConnectionString cs = ConnectionString::parse(connectionString);
  {
    std::shared_ptr<Provider> p;
    {
      std::lock_guard<std::mutex> lock(overrideMutex);
      p = overrideProvider;
    }
    if (p) return p->open(cs, user, password, connectTimeout);
  }

  if (cs.has("Provider")) {
    const std::string name = cs.get("Provider");
    if (runtime::equalsNoCase(name, kEmbedded)) return openEmbedded(cs.get("Data Source"));
    // MSDASQL is ADO's bridge to ODBC: the rest of the string is an ODBC connection string.
    if (runtime::equalsNoCase(name, "MSDASQL") || runtime::equalsNoCase(name, "MSDASQL.1")) {
      return odbc::provider()->open(ConnectionString::parse(cs.without({"Provider"})), user,
                                    password, connectTimeout);
    }
    throw DatabaseError(code::kUnspecified,
                        "Provider cannot be found. It may not be properly "
                        "installed. (Provider=" +
                            name + ")");
  }

  if (cs.has("DSN")) {
    const std::string dsn = cs.get("DSN");
    if (runtime::equalsNoCase(odbc::dataSourceValue(dsn, "Driver"), kEmbedded)) {
      std::string file = odbc::dataSourceValue(dsn, "Database");
      if (file.empty()) file = odbc::dataSourceValue(dsn, "Data Source");
      return openEmbedded(file);
    }
  }
  return odbc::provider()->open(cs, user, password, connectTimeout);
}

ScopedProviderOverride::ScopedProviderOverride(std::shared_ptr<Provider> provider) {
  std::lock_guard<std::mutex> lock(overrideMutex);
  overrideProvider = std::move(provider);
}

ScopedProviderOverride::~ScopedProviderOverride() {
  std::lock_guard<std::mutex> lock(overrideMutex);
  overrideProvider.reset();
}

}  // namespace tarn::ado
