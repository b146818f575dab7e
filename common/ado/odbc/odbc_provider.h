// The ODBC provider: connections through the unixODBC driver manager to any ODBC data source
// (SQL Server through FreeTDS in production). Text crosses as SQL_C_CHAR bytes, unchanged: the
// data source's client character set must be UTF-8 (FreeTDS "ClientCharset = UTF-8"), which is
// the character set of every text inside the program. Called by openSession (routing.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/ado/provider.h"

namespace tarn::ado::odbc {

// The one ODBC provider of the process (it owns the ODBC 3 environment).
std::shared_ptr<Provider> provider();

// Which step a diagnostic came from: a failure to connect is always the data source's or the
// login's; a failure of a statement is the statement's unless it says otherwise.
enum class Phase { Connect, Statement };

// The provider code for one diagnostic record: a refused login, a refused permission, a missing
// or unusable data source, a timed-out statement, else a statement error (kStatementError) or,
// while connecting, kUnspecified.
std::int32_t mapDiagnostic(std::string_view sqlState, std::int32_t nativeError, Phase phase);

// The code of a failure from all of its records: a refused login or permission anywhere in the
// list wins (SQL Server's drivers follow the real reason with a generic 08001), else the first.
std::int32_t mapFailure(const std::vector<ErrorRecord>& records, Phase phase);

// The record whose description a failure carries: the first that is not a warning (SQLSTATE
// class 01), else the first. `records` must not be empty.
const ErrorRecord& primaryRecord(const std::vector<ErrorRecord>& records);

// The value of KEY in the [NAME] section of the ODBC data source configuration (odbc.ini as
// unixODBC finds it: ODBCINI, the user's file, then ODBCSYSINI's); "" when absent.
std::string dataSourceValue(const std::string& dataSource, const std::string& key);

}  // namespace tarn::ado::odbc
