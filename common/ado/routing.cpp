// Choosing a provider for a connection string, the way ADO chooses an OLE DB provider, and the
// test override that takes every connection.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "common/ado/credentials.h"
#include "common/ado/embedded_provider.h"
#include "common/ado/odbc/odbc_provider.h"
#include "common/ado/provider.h"
#include "common/runtime/conversions.h"

namespace tarn::ado {

namespace {

constexpr const char* kEmbedded = "TarnEmbedded";

// Create=True asks for a new database file when the named one is missing; without it a missing
// file is an error, so a mistyped or relative Data Source is caught at once instead of leaving an
// empty database behind.
bool wantsCreate(const ConnectionString& cs) {
  if (!cs.has("Create")) return false;
  const std::string value = cs.get("Create");
  if (runtime::equalsNoCase(value, "True") || runtime::equalsNoCase(value, "Yes") || value == "1")
    return true;
  if (runtime::equalsNoCase(value, "False") || runtime::equalsNoCase(value, "No") || value == "0" ||
      value.empty())
    return false;
  throw DatabaseError(code::kUnspecified,
                      "[TarnEmbedded] Create must be True or False, not '" + value + "'.");
}

// True only when the path is known not to be there; a path that cannot be looked at (a folder
// without search rights) is left to the engine, whose own message then says why.
bool missing(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// `named` says where the file is named: "Data Source=FILE", or the data source's Database value.
std::unique_ptr<Session> openEmbedded(const std::string& file, bool create,
                                      const std::string& named) {
  if (file.empty())
    throw DatabaseError(code::kUnspecified,
                        "[TarnEmbedded] No database file was given: name it with " + named + ".");
  if (missing(file)) {
    if (!create)
      throw DatabaseError(code::kUnspecified,
                          "[TarnEmbedded] The database file '" + file +
                              "' does not exist. Add Create=True to the connection string to "
                              "create a new database there.");
    const auto slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash);
    if (!folder.empty() && missing(folder))
      throw DatabaseError(code::kUnspecified, "[TarnEmbedded] Cannot create the database file '" +
                                                  file + "': the folder '" + folder +
                                                  "' does not exist.");
  }
  // The engine is told too, so that a file removed in the meantime is not made anew.
  return embedded::openDatabase(file,
                                create ? embedded::OpenMode::Create : embedded::OpenMode::Existing);
}

bool dataSourceMissing(const DatabaseError& e) {
  for (const auto& r : e.records())
    if (r.sqlState == "IM002") return true;
  return false;
}

// Why a sign-in that sent no user name may have failed, and what to do about it.
std::string signInAdvice(const std::string& dataSource) {
  std::string namedBy;
  const std::string file = credentialsFile(&namedBy);
  std::string advice = "No user name was sent to the data source " + dataSource +
                       ": the driver signs in without one only where the server takes this "
                       "session's own sign-in (for SQL Server, a Kerberos ticket from kinit). ";
  if (file.empty())
    return advice +
           "To sign in with a user name and password, name a credentials file with "
           "TARN_CREDENTIALS or the setting " +
           std::string(kCredentialsValue) + " under " + kDatabaseKey + " and give " + dataSource +
           " an entry in it.";
  return advice + "The credentials file " + file + " (named by " + namedBy + ") has no entry for " +
         dataSource + ".";
}

// The ODBC route. Without a user and password from Open, a DSN=NAME string takes those of the
// credentials file; a failed sign-in that sent no user name says why it may have failed.
std::unique_ptr<Session> openOdbc(const ConnectionString& cs, const std::string& user,
                                  const std::string& password, int connectTimeout) {
  if (!user.empty() || !password.empty())
    return odbc::provider()->open(cs, user, password, connectTimeout);
  bool userGiven = false;
  std::string text = withCredentials(cs, &userGiven);
  struct Wipe {
    std::string& text;
    ~Wipe() { std::fill(text.begin(), text.end(), '\0'); }
  } wipe{text};
  try {
    return odbc::provider()->open(ConnectionString::parse(text), "", "", connectTimeout);
  } catch (const DatabaseError& e) {
    const bool signIn = e.number() == code::kUnspecified || e.number() == code::kLoginRefused;
    if (userGiven || !cs.has("DSN") || !signIn || dataSourceMissing(e)) throw;
    const std::string advice = signInAdvice(cs.get("DSN"));
    std::vector<ErrorRecord> records = e.records();
    records.push_back({e.number(), advice, "", 0, "Tarn"});
    // A driver's text may end in a line break: the advice follows it on the same line.
    std::string said = e.description();
    while (!said.empty() && std::isspace(static_cast<unsigned char>(said.back()))) said.pop_back();
    throw DatabaseError(e.number(), said.empty() ? advice : said + " " + advice,
                        std::move(records));
  }
}

}  // namespace

std::unique_ptr<Session> openSession(const std::string& connectionString, const std::string& user,
                                     const std::string& password, int connectTimeout) {
  const ConnectionString cs = ConnectionString::parse(connectionString);
  if (auto installed = runtime::ProcessDefault<ProviderOverride>::current())
    return installed->open(cs, user, password, connectTimeout);

  if (cs.has("Provider")) {
    const std::string name = cs.get("Provider");
    if (runtime::equalsNoCase(name, kEmbedded))
      return openEmbedded(cs.get("Data Source"), wantsCreate(cs), "Data Source=FILE");
    // MSDASQL is ADO's bridge to ODBC: the rest of the string is an ODBC connection string.
    if (runtime::equalsNoCase(name, "MSDASQL") || runtime::equalsNoCase(name, "MSDASQL.1")) {
      return openOdbc(ConnectionString::parse(cs.without({"Provider"})), user, password,
                      connectTimeout);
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
      return openEmbedded(file, wantsCreate(cs),
                          "Database=FILE in the data source " + dsn + " of the ODBC configuration");
    }
  }
  return openOdbc(cs, user, password, connectTimeout);
}

}  // namespace tarn::ado
