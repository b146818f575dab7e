// The embedded catalogue engine: SQLite behind a T-SQL compatibility layer, so every statement
// the system sends to SQL Server also runs on a local file. Chosen by the connection string
// "Provider=TarnEmbedded;Data Source=FILE" or an ODBC data source whose Driver is TarnEmbedded.
#pragma once

#include <memory>
#include <string>

#include "common/ado/provider.h"

namespace tarn::ado::embedded {

// Opens FILE in the embedded engine, creating it when missing. Raises DatabaseError with
// code::kUnspecified when the file cannot be opened.
std::unique_ptr<Session> openDatabase(const std::string& file);

}  // namespace tarn::ado::embedded
