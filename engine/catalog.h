// The engine's catalog inside the file: the declared types, identities, constraints and
// procedures that SQLite's own schema does not keep (tables __tarn_objects and __tarn_columns,
// shown to T-SQL as sysobjects and sysindexes), the temporary tables of this session, and the
// schema generation against which rewritten statements stay valid. Also answers object_id and
// OBJECTPROPERTY. Owned by the session.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/database.h"
#include "engine/errors.h"
#include "engine/types.h"

namespace tarn::ado::embedded {

class Catalog : public SchemaSource {
 public:
  // Creates the catalog's tables in the file when missing. Raises DatabaseError (kUnspecified)
  // when the file cannot hold them.
  Catalog(Database& database, const std::string& file);
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;
  void close();

  // SchemaSource: a table of the file or a temporary table of this session.
  const TableInfo* table(std::string_view name) override;

  // Changes whenever a table may have changed; rewritten statements are kept per generation.
  std::uint64_t generation() const { return generation_; }
  // Another program may change a table of the file; its schema version is read again when the
  // last look is older than a moment (reading it takes a lock of its own, too dear for each
  // statement). This session's own changes are seen at once (schemaChanged).
  void refreshGeneration(bool force = false);
  void schemaChanged();
  // Temporary tables created inside a transaction that was rolled back are gone again.
  void forgetRolledBackDefinitions();

  // An object of the catalog or of SQLite's schema by that name, in any case.
  bool objectExists(const std::string& name);
  void insertObject(const std::string& name, const std::string& xtype, const std::string& parent,
                    const std::string& body);
  // The CREATE PROCEDURE text of a procedure; nothing when there is none.
  std::optional<std::string> procedureText(const std::string& name);
  static DatabaseError alreadyExists(const std::string& name);

  // The temporary tables of this session, by lower-case name.
  std::unordered_map<std::string, TableInfo>& temporaryTables() { return temp_; }

  // Runs `work` as one unit: all of it takes effect or none. Outside a transaction the write lock
  // is taken at once, so that two programs changing the schema wait for each other instead of
  // failing half-way.
  template <class F>
  void atomically(F work) {
    bool own = sqlite3_get_autocommit(database_.db()) != 0;
    database_.exec(own ? "BEGIN IMMEDIATE" : "SAVEPOINT tarn_ddl");
    try {
      work();
      database_.exec(own ? "COMMIT" : "RELEASE tarn_ddl");
    } catch (...) {
      sqlite3_exec(database_.db(), own ? "ROLLBACK" : "ROLLBACK TO tarn_ddl; RELEASE tarn_ddl",
                   nullptr, nullptr, nullptr);
      schemaChanged();
      throw;
    }
    schemaChanged();
  }

 private:
  // Indexes built under an earlier order of the text collation are built again, once.
  void reindexForCollation();
  static void fnObjectId(sqlite3_context* ctx, int, sqlite3_value** argv);
  static void fnObjectProperty(sqlite3_context* ctx, int, sqlite3_value** argv);

  Database& database_;
  std::unique_ptr<StmtHandle> schemaStmt_;
  std::chrono::steady_clock::time_point lastSchemaCheck_;
  std::uint64_t generation_ = ~0ULL;
  std::uint64_t tempGeneration_ = 0;
  std::unordered_map<std::string, TableInfo> tables_;
  std::unordered_map<std::string, TableInfo> temp_;
};

}  // namespace tarn::ado::embedded
