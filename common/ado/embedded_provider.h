// The embedded catalogue engine: SQLite behind a T-SQL compatibility layer, so every statement
// the system sends to SQL Server also runs on a local file. Chosen by the connection string
// "Provider=TarnEmbedded;Data Source=FILE" or an ODBC data source whose Driver is TarnEmbedded.
#pragma once

#include <memory>
#include <string>

#include "common/ado/provider.h"

namespace tarn::ado::embedded {

// Whether opening may bring a new database file into being.
enum class OpenMode { Existing, Create };

// Opens FILE in the embedded engine; a missing file is created only in OpenMode::Create. Raises
// DatabaseError with code::kUnspecified when the file cannot be opened.
std::unique_ptr<Session> openDatabase(const std::string& file, OpenMode mode);

}  // namespace tarn::ado::embedded
