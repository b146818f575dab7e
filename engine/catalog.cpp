/*
 * Keeps, inside an SQLite file, the T-SQL facts that SQLite itself does not hold: declared column
 * types, constraints and procedure texts, with views shaped like SQL Server's system tables on
 * top. `table` answers from a cache that it fills on demand, and `refreshGeneration` empties that
 * cache when the file's schema version or the counter of local changes has moved. Code that
 * changes a definition therefore has to call `schemaChanged` before it looks tables up again.
 * Temporary tables are kept apart in `temp_`, which must be brought in line after a rollback.
 */
#include "engine/catalog.h"

#include <cstring>

#include "common/runtime/conversions.h"
#include "engine/functions.h"

namespace tarn::ado::embedded {

using runtime::toLowerAscii;

namespace {

// The engine's own catalog: declared types, constraints and procedures of the file.
constexpr const char* kCatalogDdl = R"(
CREATE TABLE IF NOT EXISTS __tarn_objects (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL COLLATE NOCASE UNIQUE,
  xtype TEXT NOT NULL,
  parent TEXT COLLATE NOCASE,
  body TEXT,
  crdate TEXT);
CREATE TABLE IF NOT EXISTS __tarn_columns (
  tbl TEXT NOT NULL COLLATE NOCASE,
  ord INTEGER NOT NULL,
  name TEXT NOT NULL,
  type TEXT NOT NULL,
  width INTEGER NOT NULL,
  is_identity INTEGER NOT NULL,
  is_nullable INTEGER NOT NULL,
  PRIMARY KEY (tbl, ord));
CREATE VIEW IF NOT EXISTS sysobjects AS
  SELECT name, id, xtype, xtype AS type, 1 AS uid,
         (SELECT p.id FROM __tarn_objects p WHERE p.name = o.parent) AS parent_obj, crdate
  FROM __tarn_objects o;
CREATE VIEW IF NOT EXISTS sysindexes AS
  SELECT i.name AS name, (SELECT o.id FROM __tarn_objects o WHERE o.name = i.tbl_name) AS id
  FROM sqlite_master i WHERE i.type = 'index' AND i.name NOT LIKE 'sqlite%';
CREATE VIEW IF NOT EXISTS "sys.objects" AS
  SELECT name, id AS object_id, 1 AS schema_id,
         (SELECT p.id FROM __tarn_objects p WHERE p.name = o.parent) AS parent_object_id,
         xtype AS type,
         CASE xtype WHEN 'U' THEN 'USER_TABLE' WHEN 'P' THEN 'SQL_STORED_PROCEDURE'
                    WHEN 'PK' THEN 'PRIMARY_KEY_CONSTRAINT' WHEN 'UQ' THEN 'UNIQUE_CONSTRAINT'
                    ELSE xtype END AS type_desc,
         crdate AS create_date
  FROM __tarn_objects o;
CREATE VIEW IF NOT EXISTS "sys.tables" AS
  SELECT name, id AS object_id, 1 AS schema_id, 'U' AS type, 'USER_TABLE' AS type_desc,
         crdate AS create_date
  FROM __tarn_objects WHERE xtype = 'U';
CREATE VIEW IF NOT EXISTS "sys.columns" AS
  SELECT o.id AS object_id, c.name AS name, c.ord + 1 AS column_id, c.type AS type_name,
         CASE WHEN c.width > 0 THEN c.width
              WHEN c.type IN ('int', 'real', 'smalldatetime') THEN 4
              WHEN c.type IN ('bigint', 'float', 'money', 'datetime') THEN 8
              WHEN c.type = 'smallint' THEN 2 WHEN c.type IN ('tinyint', 'bit') THEN 1
              WHEN c.type = 'uniqueidentifier' THEN 16 WHEN c.type = 'date' THEN 3
              WHEN c.type IN ('decimal', 'numeric') THEN 17 ELSE -1 END AS max_length,
         c.is_nullable AS is_nullable, c.is_identity AS is_identity
  FROM __tarn_columns c JOIN __tarn_objects o ON o.name = c.tbl AND o.xtype = 'U';
CREATE VIEW IF NOT EXISTS "INFORMATION_SCHEMA.TABLES" AS
  SELECT NULL AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA, name AS TABLE_NAME,
         'BASE TABLE' AS TABLE_TYPE
  FROM __tarn_objects WHERE xtype = 'U';
CREATE VIEW IF NOT EXISTS "INFORMATION_SCHEMA.COLUMNS" AS
  SELECT NULL AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA, o.name AS TABLE_NAME,
         c.name AS COLUMN_NAME, c.ord + 1 AS ORDINAL_POSITION,
         CASE WHEN c.is_nullable THEN 'YES' ELSE 'NO' END AS IS_NULLABLE, c.type AS DATA_TYPE,
         CASE WHEN c.type IN ('char', 'nchar', 'varchar', 'nvarchar', 'binary', 'varbinary')
              THEN CASE WHEN c.width = 0 THEN -1 ELSE c.width END END
           AS CHARACTER_MAXIMUM_LENGTH
  FROM __tarn_columns c JOIN __tarn_objects o ON o.name = c.tbl AND o.xtype = 'U';
)";

}  // namespace

// The DDL says IF NOT EXISTS throughout, so opening a file that already has its catalog changes
// nothing. It also touches the file before the other steps do, so one that is no database is
// reported here by its name.
Catalog::Catalog(Database& database, const std::string& file) : database_(database) {
  char* err = nullptr;
  int rc = sqlite3_exec(database_.db(), kCatalogDdl, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // The message is copied before sqlite3_free releases it; when SQLite supplied none, the
    // connection's last error is used.
    std::string msg = err ? err : sqlite3_errmsg(database_.db());
    sqlite3_free(err);
    throw DatabaseError(code::kUnspecified, "[TarnEmbedded] The file '" + file +
                                                "' cannot be used as a database: " + msg);
  }
  reindexForCollation();
  // Both functions get `this` as their user data, so the Catalog must stay at its address for as
  // long as statements on this connection may call them.
  sqlite3_create_function(database_.db(), "tsql_object_id", 1, SQLITE_UTF8, this,
                          guarded<fnObjectId>, nullptr, nullptr);
  sqlite3_create_function(database_.db(), "tsql_objectproperty", 2, SQLITE_UTF8, this,
                          guarded<fnObjectProperty>, nullptr, nullptr);
}

// The version of the text collation's order that the file's indexes follow (the file's user
// version): 1 since letters beyond ASCII fold too.
constexpr int kCollationVersion = 1;

void Catalog::reindexForCollation() {
  // Asked once without the lock and once under it. The comparison is `>=`, so a file marked with a
  // higher version is left alone; a step that gives no row counts as not current.
  auto current = [&] {
    StmtHandle h;
    database_.prepare(h, "PRAGMA user_version");
    return sqlite3_step(h.st) == SQLITE_ROW && sqlite3_column_int(h.st, 0) >= kCollationVersion;
  };
  if (current()) return;
  // A file that cannot be written now keeps its indexes as they are until an open that can:
  // they differ from the collation only for texts whose letters beyond ASCII differ in case
  // alone. An open never waits for another program's write (one rebuilding the indexes on a
  // large catalogue, say), and the version is read again under the lock, so that of two programs
  // opening the file at once only one rebuilds them.
  if (!database_.beginWriteNow()) return;
  // When another program has done the work meanwhile, COMMIT merely ends the write transaction.
  // Otherwise the new version number is committed together with the rebuilt indexes, so it can
  // never stand in the file without them.
  const std::string sql =
      current() ? "COMMIT"
                : "REINDEX " + std::string(kTextCollation) +
                      "; PRAGMA user_version = " + std::to_string(kCollationVersion) + "; COMMIT";
  // sqlite3_exec stops at the first statement that fails, so COMMIT may not have run. SQLite ends
  // the transaction by itself on some errors, hence the check before ROLLBACK. Nothing is raised:
  // the old version number stays, and a later open tries again.
  if (sqlite3_exec(database_.db(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK &&
      database_.inTransaction())
    sqlite3_exec(database_.db(), "ROLLBACK", nullptr, nullptr, nullptr);
}

// The schema statement is kept between calls, and SQLite does not fully close a connection that
// still has an unfinalized statement, so this belongs before the database is closed.
void Catalog::close() {
  schemaStmt_.reset();
}

// Returns the error without throwing it, so the caller writes the throw.
DatabaseError Catalog::alreadyExists(const std::string& name) {
  return statementError(2714, "There is already an object named '" + name + "' in the database.",
                        "42S01");
}

// Finds the name in any ASCII case, because the column is declared NOCASE. An object of another
// kind with that name gives nullopt, just like no object at all.
std::optional<std::string> Catalog::procedureText(const std::string& name) {
  StmtHandle h;
  database_.prepare(h, "SELECT body FROM __tarn_objects WHERE name = ?1 AND xtype = 'P'");
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the bound text need not outlive the call.
  sqlite3_bind_text(h.st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  if (!database_.rowFound(h.st)) return std::nullopt;
  return columnText(h.st, 0);
}

// Returns null for an unknown name. The pointer leads into the cache, so it must not be kept
// across a call that clears it, such as `schemaChanged`, or a `refreshGeneration` that finds a
// change.
const TableInfo* Catalog::table(std::string_view name) {
  std::string key = toLowerAscii(name);
  // A name with '#' is looked up in `temp_` alone and never falls through to the tables of the
  // file.
  if (!key.empty() && key[0] == '#') {
    auto it = temp_.find(key);
    return it == temp_.end() ? nullptr : &it->second;
  }
  auto it = tables_.find(key);
  // An entry without columns is a remembered miss: it answers null without asking the file again,
  // until the cache is cleared.
  if (it != tables_.end()) return it->second.columns.empty() ? nullptr : &it->second;
  TableInfo info;
  {
    StmtHandle h;
    database_.prepare(
        h,
        "SELECT name, type, width, is_identity, is_nullable FROM __tarn_columns WHERE tbl = "
        "?1 ORDER BY ord");
    sqlite3_bind_text(h.st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    while (database_.rowFound(h.st)) {
      ColumnInfo c;
      c.name = columnText(h.st, 0);
      c.type = columnText(h.st, 1);
      c.width = sqlite3_column_int(h.st, 2);
      c.identity = sqlite3_column_int(h.st, 3) != 0;
      c.nullable = sqlite3_column_int(h.st, 4) != 0;
      info.columns.push_back(std::move(c));
    }
  }
  if (!info.columns.empty()) {
    StmtHandle h;
    database_.prepare(h, "SELECT name FROM __tarn_objects WHERE name = ?1");
    sqlite3_bind_text(h.st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    // Takes the spelling the object was created with; the caller's spelling serves only when the
    // object has no row of its own.
    info.name = database_.rowFound(h.st) ? columnText(h.st, 0) : std::string(name);
  } else if (!isInternalName(key)) {
    // A view or a table made outside the engine: its SQLite declaration. The engine's own
    // storage is no table of statements.
    StmtHandle h;
    database_.prepare(h, "SELECT name, type, \"notnull\" FROM pragma_table_info(?1)");
    sqlite3_bind_text(h.st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    while (database_.rowFound(h.st)) {
      ColumnInfo c;
      c.name = columnText(h.st, 0);
      std::string t = toLowerAscii(columnText(h.st, 1));
      // The first match wins, so "INTEGER" becomes bigint, "BLOB" varbinary and "REAL" float,
      // while "TEXT" matches none of the tests and becomes varchar. A column without a declared
      // type, as an expression in a view can be, becomes sql_variant.
      c.type = t.find("int") != std::string::npos    ? "bigint"
               : t.find("blob") != std::string::npos ? "varbinary"
               : t.find("real") != std::string::npos ? "float"
               : t.empty()                           ? "sql_variant"
                                                     : "varchar";
      c.nullable = sqlite3_column_int(h.st, 2) == 0;
      info.columns.push_back(std::move(c));
    }
    info.name = std::string(name);
    // Marks the columns as derived from SQLite's declarations and not from types recorded in the
    // catalog.
    info.typed = false;
  }
  // Stored even when no columns were found, which is what makes the remembered miss above
  // possible.
  auto& slot = tables_[key];
  slot = std::move(info);
  return slot.columns.empty() ? nullptr : &slot;
}

// Without `force` it asks the file at most once in 250 milliseconds, so a definition changed by
// another program can go unnoticed for that long.
void Catalog::refreshGeneration(bool force) {
  auto now = std::chrono::steady_clock::now();
  if (!force && schemaStmt_ && now - lastSchemaCheck_ < std::chrono::milliseconds(250)) return;
  lastSchemaCheck_ = now;
  if (!schemaStmt_) {
    schemaStmt_ = std::make_unique<StmtHandle>();
    database_.prepare(*schemaStmt_, "PRAGMA schema_version");
  }
  sqlite3_reset(schemaStmt_->st);
  std::uint64_t version = 0;
  if (sqlite3_step(schemaStmt_->st) == SQLITE_ROW)
    version = static_cast<std::uint64_t>(sqlite3_column_int64(schemaStmt_->st, 0));
  // Reset again after the read, because a statement left in mid-step would keep its read
  // transaction open.
  sqlite3_reset(schemaStmt_->st);
  // The schema version sits above the low 20 bits and the local counter is mixed into them.
  // Version 5 with counter 3 gives 5242880 ^ 3 = 5242883, so a step in either one gives a new
  // value and clears the cache.
  std::uint64_t gen = (version << 20) ^ tempGeneration_;
  if (gen != generation_) {
    generation_ = gen;
    tables_.clear();
  }
}

// The counter is raised because temporary tables do not move the schema version of the main file.
// The refresh is forced, as the 250 millisecond pause could otherwise hide the change.
void Catalog::schemaChanged() {
  tables_.clear();
  ++tempGeneration_;
  refreshGeneration(true);
}

// SQLite's rollback also removes temporary tables created in the transaction, but `temp_` knows
// nothing of it. Entries whose table is gone are dropped here.
void Catalog::forgetRolledBackDefinitions() {
  for (auto it = temp_.begin(); it != temp_.end();) {
    StmtHandle h;
    // This comparison is case-sensitive, so the stored name must be spelled exactly as the table
    // was created.
    database_.prepare(h, "SELECT 1 FROM sqlite_temp_master WHERE type = 'table' AND name = ?1");
    sqlite3_bind_text(h.st, 1, it->second.name.data(), static_cast<int>(it->second.name.size()),
                      SQLITE_TRANSIENT);
    if (database_.rowFound(h.st))
      ++it;
    else
      it = temp_.erase(it);
  }
  schemaChanged();
}

// Asks sqlite_master too, so that tables, views and indexes made outside the engine also count as
// taken names. Its names compare case-sensitively by default, hence the explicit NOCASE.
bool Catalog::objectExists(const std::string& name) {
  StmtHandle h;
  database_.prepare(
      h,
      "SELECT 1 FROM __tarn_objects WHERE name = ?1 UNION ALL SELECT 1 FROM sqlite_master "
      "WHERE name = ?1 COLLATE NOCASE");
  sqlite3_bind_text(h.st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  return database_.rowFound(h.st);
}

// Does not look for the name first but lets the UNIQUE column refuse a duplicate, which also
// covers one added by another program. SQLite assigns the id, the number that tsql_object_id later
// returns. The statement needs tsql_getdate() to be registered on the connection.
void Catalog::insertObject(const std::string& name, const std::string& xtype,
                           const std::string& parent, const std::string& body) {
  StmtHandle h;
  database_.prepare(
      h,
      "INSERT INTO __tarn_objects (name, xtype, parent, body, crdate) VALUES (?1, ?2, ?3, "
      "?4, tsql_getdate())");
  sqlite3_bind_text(h.st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(h.st, 2, xtype.data(), static_cast<int>(xtype.size()), SQLITE_TRANSIENT);
  // An empty parent or body is stored as NULL, so the views show a NULL parent for an object that
  // has none.
  if (parent.empty())
    sqlite3_bind_null(h.st, 3);
  else
    sqlite3_bind_text(h.st, 3, parent.data(), static_cast<int>(parent.size()), SQLITE_TRANSIENT);
  if (body.empty())
    sqlite3_bind_null(h.st, 4);
  else
    sqlite3_bind_text(h.st, 4, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(h.st);
  // Another program created the same name a moment ago.
  if (rc == SQLITE_CONSTRAINT) throw alreadyExists(name);
  if (rc != SQLITE_DONE) throw database_.error(sqlite3_errcode(database_.db()));
}

// Gives NULL for a NULL argument, for a name that `objectName` refuses and for an object that does
// not exist. A failure to read the catalog is passed on as an error of the calling statement.
void Catalog::fnObjectId(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* self = static_cast<Catalog*>(sqlite3_user_data(ctx));
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string name;
  try {
    name = objectName(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])));
  } catch (const DatabaseError&) {
    return sqlite3_result_null(ctx);
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(self->database_.db(), "SELECT id FROM __tarn_objects WHERE name = ?1", -1,
                         &st, nullptr) != SQLITE_OK)
    return sqlite3_result_error_code(ctx, sqlite3_errcode(self->database_.db()));
  sqlite3_bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW)
    sqlite3_result_int64(ctx, sqlite3_column_int64(st, 0));
  else if (rc == SQLITE_DONE)
    sqlite3_result_null(ctx);
  else  // a catalog that cannot be read is not an object that does not exist
    sqlite3_result_error_code(ctx, sqlite3_errcode(self->database_.db()));
  // Reached after all three outcomes of the step. The early return above needs no finalize, since
  // a failed prepare leaves `st` null.
  sqlite3_finalize(st);
}

void Catalog::fnObjectProperty(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* self = static_cast<Catalog*>(sqlite3_user_data(ctx));
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string prop = toLowerAscii(reinterpret_cast<const char*>(sqlite3_value_text(argv[1])));
  // The property name is compared in lower case. For a procedure's id, 'IsProcedure' looks for "P"
  // and gives 1, while 'IsUserTable' looks for "U" and gives 0. A property not listed here gives
  // NULL, as does an id that is not in the catalog.
  const char* want = prop == "isusertable"    ? "U"
                     : prop == "isprocedure"  ? "P"
                     : prop == "isprimarykey" ? "PK"
                                              : nullptr;
  if (!want) return sqlite3_result_null(ctx);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(self->database_.db(), "SELECT xtype FROM __tarn_objects WHERE id = ?1", -1,
                         &st, nullptr) != SQLITE_OK)
    return sqlite3_result_error_code(ctx, sqlite3_errcode(self->database_.db()));
  sqlite3_bind_int64(st, 1, sqlite3_value_int64(argv[0]));
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW)
    sqlite3_result_int(ctx, columnText(st, 0) == want ? 1 : 0);
  else if (rc == SQLITE_DONE)
    sqlite3_result_null(ctx);
  else
    sqlite3_result_error_code(ctx, sqlite3_errcode(self->database_.db()));
  sqlite3_finalize(st);
}

}  // namespace tarn::ado::embedded
