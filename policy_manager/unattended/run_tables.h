// The catalogue tables of our own that unattended runs keep beside the policy tables: the history
// of every run with the failures it logged, the schedules with their lock, and the owner notices
// sent. Created when missing, in T-SQL that SQL Server and the embedded engine both run.
// Callers: the run store, the schedule store and tarn-policy's start-up of its run commands.
#pragma once

#include <string>
#include <vector>

#include "common/ado/ado.h"
#include "common/runtime/variant.h"

namespace tarn::policy::runs {

// The statements that create the tables when they are missing, in order; each may be run again.
// catalogue/policy_runs.sql holds the same statements for an administrator's first set-up.
const std::vector<std::string>& runTableStatements();

// Runs them on an open connection.
void ensureRunTables(ado::Connection& conn);

// A date as a literal the catalogue compares its datetime columns with: 'yyyymmdd hh:mm:ss',
// the one form SQL Server reads the same whatever the login's language and date format.
std::string dateLiteral(runtime::Date date);

// "yyyy-mm-dd hh:mm:ss" for people and machines reading the history.
std::string isoText(runtime::Date date);

// A column's value as text (Null: empty), as a whole number (Null: 0) and as a date, if any.
std::string textOf(ado::Recordset& rs, const char* column);
long long numberOf(ado::Recordset& rs, const char* column);
bool dateOf(ado::Recordset& rs, const char* column, runtime::Date& date);

}  // namespace tarn::policy::runs
