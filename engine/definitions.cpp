/*
 * Turns parsed definition statements into SQLite DDL and keeps the bookkeeping tables
 * __tarn_objects and __tarn_columns in step with it. The table and index methods first check names
 * and columns, raising the server's numbered errors, and only then change anything. For permanent
 * tables the DDL and its bookkeeping rows go inside one catalog_.atomically call. Temporary
 * tables, whose names start with '#', get no bookkeeping rows: they are described in the catalog's
 * in-memory map, and a change to that map is followed by schemaChanged. Procedures are kept as
 * source text in __tarn_objects.
 */
#include "engine/definitions.h"

#include <string_view>

#include "common/runtime/conversions.h"
#include "engine/parser.h"
#include "engine/rewriter.h"

namespace tarn::ado::embedded {

using runtime::equalsNoCase;
using runtime::toLowerAscii;

namespace {

// The server's refusal of a statement naming a table that is not there (or not the caller's).
DatabaseError missingTable(int number, const std::string& table) {
  return statementError(number,
                        "Cannot find the object \"" + table +
                            "\" because it does not exist or you do not have permissions.",
                        "42S02");
}

// Whether the expression calls a function whose value differs from row to row.
bool differsFromRowToRow(const Expr& e) {
  // Only the part after the last dot is compared, so "dbo.newid" counts as "newid". The comparison
  // is case-sensitive and matches lower-case names.
  if (e.kind == Expr::Kind::Call) {
    std::string_view name = e.text;
    if (auto dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
    if (name == "getdate" || name == "newid") return true;
  }
  // A call may sit deep inside the default, as in a sum or as another call's argument, so the
  // whole tree is walked. Child slots can be null and are passed over.
  for (const auto& kid : e.kids)
    if (kid && differsFromRowToRow(*kid)) return true;
  return false;
}

}  // namespace

// Builds the whole CREATE TABLE text while checking the columns and constraints, so an error found
// in the statement is raised before SQLite has run anything. Afterwards the path splits: a
// temporary table goes into the map, a permanent one into the bookkeeping tables.
void Definitions::createTable(const node::CreateTable& s) {
  auto& temps = catalog_.temporaryTables();
  bool temp = !s.name.empty() && s.name[0] == '#';
  // The two kinds of table have separate name spaces. The temporary map is keyed by the
  // lower-cased name, so #Work and #WORK are the same table.
  if (temp ? temps.count(toLowerAscii(s.name)) > 0 : catalog_.objectExists(s.name))
    throw catalog_.alreadyExists(s.name);
  const ColumnInfo* identity = nullptr;
  std::string ddl =
      std::string("CREATE ") + (temp ? "TEMP " : "") + "TABLE " + quoteName(s.name) + " (";
  for (std::size_t k = 0; k < s.columns.size(); ++k) {
    const ColumnInfo& c = s.columns[k];
    // Compares each column with those before it, ignoring case: "Id int, ID int" is refused with
    // 2705 at the second column.
    for (std::size_t j = 0; j < k; ++j)
      if (equalsNoCase(s.columns[j].name, c.name))
        throw statementError(2705, "Column names in each table must be unique. Column name '" +
                                       c.name + "' in table '" + s.name +
                                       "' is specified more than once.");
    if (k) ddl += ", ";
    ddl += quoteName(c.name) + " ";
    if (c.identity) {
      if (identity)
        throw statementError(2744, "Multiple identity columns specified for table '" + s.name +
                                       "'. Only one identity column per table is allowed.");
      identity = &c;
      // SQLite allows AUTOINCREMENT only on a column declared exactly as INTEGER PRIMARY KEY. The
      // declared type, NOT NULL and any default are therefore left out of the DDL for this column,
      // while __tarn_columns still records the declared type.
      ddl += "INTEGER PRIMARY KEY AUTOINCREMENT";
      continue;
    }
    ddl += sqliteColumnType(c);
    if (!c.nullable) ddl += " NOT NULL";
    // SQLite needs parentheses around a default that is an expression. The rewritten expression
    // itself goes into the schema, so it is worked out at each insert, unlike the constant that
    // addColumns writes.
    if (k < s.defaults.size() && s.defaults[k].present())
      ddl += " DEFAULT (" + storeConversion(c, rewriteExpression(s.defaults[k], catalog_)) + ")";
  }
  // Pairs of constraint name and kind ("PK" or "UQ"), gathered here and entered in the catalog
  // once the table exists.
  std::vector<std::pair<std::string, std::string>> constraintObjects;
  bool havePk = false;
  for (const auto& con : s.constraints) {
    if (con.primaryKey) {
      if (havePk)
        throw statementError(
            8110, "Cannot add multiple PRIMARY KEY constraints to table '" + s.name + "'.");
      havePk = true;
    }
    std::string cols;
    for (const auto& col : con.columns) {
      const ColumnInfo* found = nullptr;
      // Resolves each constraint column against the declared ones, ignoring case, and uses the
      // declared spelling in the DDL. An unknown name is refused with 1911.
      for (const auto& c : s.columns)
        if (equalsNoCase(c.name, col)) found = &c;
      if (!found)
        throw statementError(
            1911, "Column name '" + col + "' does not exist in the target table or view.");
      cols += (cols.empty() ? "" : ", ") + quoteName(found->name);
    }
    // An identity column is already SQLite's primary key, so a constraint on that column alone
    // needs no clause. SQLite allows one primary key per table, so beside an identity a PRIMARY
    // KEY on other columns is written as UNIQUE: with "id int identity, code int, primary key
    // (code)" the DDL gets UNIQUE over code. The catalog still records the constraint as "PK" in
    // both cases.
    bool onIdentity =
        identity && con.columns.size() == 1 && equalsNoCase(con.columns[0], identity->name);
    if (!onIdentity)
      ddl += std::string(", ") + (con.primaryKey && !identity ? "PRIMARY KEY" : "UNIQUE") + " (" +
             cols + ")";
    // An unnamed constraint takes its name from the table, for example PK__Orders for a primary
    // key on Orders.
    std::string cname =
        con.name.empty() ? std::string(con.primaryKey ? "PK__" : "UQ__") + s.name : con.name;
    constraintObjects.emplace_back(cname, con.primaryKey ? "PK" : "UQ");
  }
  ddl += ")";
  if (temp) {
    // The table is created before its map entry, so if exec throws, the map does not list a table
    // that SQLite lacks. The constraints work through the DDL alone here; their names are not
    // recorded.
    database_.exec(ddl);
    TableInfo info;
    info.name = s.name;
    info.temporary = true;
    info.columns = s.columns;
    temps[toLowerAscii(s.name)] = std::move(info);
    catalog_.schemaChanged();
    return;
  }
  catalog_.atomically([&] {
    // Constraint names share the object name space with tables. They are checked before the DDL
    // runs, and the table's own name was checked at the top.
    for (const auto& [cname, kind] : constraintObjects)
      if (catalog_.objectExists(cname)) throw catalog_.alreadyExists(cname);
    database_.exec(ddl);
    catalog_.insertObject(s.name, "U", "", "");
    for (const auto& [cname, kind] : constraintObjects)
      catalog_.insertObject(cname, kind, s.name, "");
    // One prepared insert serves all the columns and is reset before each use. The key is the
    // lower-cased table name, and ord counts from 0 in declaration order. SQLITE_TRANSIENT makes
    // SQLite copy the text, which matters for the key because that string lives for one pass of
    // the loop only.
    StmtHandle h;
    database_.prepare(
        h,
        "INSERT INTO __tarn_columns (tbl, ord, name, type, width, is_identity, is_nullable) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    for (std::size_t k = 0; k < s.columns.size(); ++k) {
      const ColumnInfo& c = s.columns[k];
      sqlite3_reset(h.st);
      std::string key = toLowerAscii(s.name);
      sqlite3_bind_text(h.st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(h.st, 2, static_cast<int>(k));
      sqlite3_bind_text(h.st, 3, c.name.data(), static_cast<int>(c.name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(h.st, 4, c.type.data(), static_cast<int>(c.type.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(h.st, 5, c.width);
      sqlite3_bind_int(h.st, 6, c.identity ? 1 : 0);
      sqlite3_bind_int(h.st, 7, c.nullable ? 1 : 0);
      if (sqlite3_step(h.st) != SQLITE_DONE) throw database_.error(sqlite3_errcode(database_.db()));
    }
    // AUTOINCREMENT goes on from the value in sqlite_sequence, so storing the seed less one makes
    // the first row get the seed: IDENTITY(100, 1) stores 99 and the first row gets 100. SQLite
    // creates sqlite_sequence with the first AUTOINCREMENT table, so this must come after the DDL.
    // Seed 1 is SQLite's own start and needs no row.
    if (identity && s.identitySeed != 1) {
      StmtHandle seq;
      database_.prepare(seq, "INSERT INTO sqlite_sequence (name, seq) VALUES (?1, ?2)");
      sqlite3_bind_text(seq.st, 1, s.name.data(), static_cast<int>(s.name.size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_int64(seq.st, 2, s.identitySeed - 1);
      if (sqlite3_step(seq.st) != SQLITE_DONE)
        throw database_.error(sqlite3_errcode(database_.db()));
    }
  });
}

// Resolves the columns of an index or constraint against the table and returns them quoted, in
// their declared spelling, joined by commas. A failure carries two error records, the specific one
// first and then `whatFor` under number 1750. With requireNotNull set, a nullable column is
// refused with 8111 unless it is the identity.
std::string Definitions::indexColumns(const TableInfo& t, const std::vector<std::string>& cols,
                                      bool requireNotNull, const std::string& whatFor) {
  std::string out;
  for (const auto& col : cols) {
    const ColumnInfo* c = t.find(col);
    if (!c) {
      throw DatabaseError(code::kStatementError,
                          "Column name '" + col + "' does not exist in the target table or view.",
                          {{code::kStatementError,
                            "Column name '" + col + "' does not exist in the target table or view.",
                            "42000", 1911, kErrorSource},
                           {code::kStatementError, whatFor, "42000", 1750, kErrorSource}});
    }
    if (requireNotNull && c->nullable && !c->identity) {
      std::string m =
          "Cannot define PRIMARY KEY constraint on nullable column in table '" + t.name + "'.";
      throw DatabaseError(code::kStatementError, m,
                          {{code::kStatementError, m, "42000", 8111, kErrorSource},
                           {code::kStatementError, whatFor, "42000", 1750, kErrorSource}});
    }
    out += (out.empty() ? "" : ", ") + quoteName(c->name);
  }
  return out;
}

// The checks run in the order table, columns, index name, which decides the error reported when
// several things are wrong. Nullable columns are accepted, since requireNotNull is false, even for
// a unique index.
void Definitions::createIndex(const node::CreateIndex& s) {
  const TableInfo* t = catalog_.table(s.table);
  if (!t) throw missingTable(1088, s.table);
  std::string cols = indexColumns(*t, s.columns, false,
                                  "Could not create constraint or index. See previous errors.");
  if (catalog_.objectExists(s.name)) throw catalog_.alreadyExists(s.name);
  catalog_.atomically([&] {
    database_.exec(std::string("CREATE ") + (s.unique ? "UNIQUE " : "") + "INDEX " +
                   quoteName(s.name) + " ON " + quoteName(t->name) + " (" + cols + ")");
  });
}

void Definitions::addConstraint(const node::AddConstraint& s) {
  const char* couldNot = "Could not create constraint or index. See previous errors.";
  // Builds an error with two records: the cause under its own number, then the general 1750
  // message that the server sends after it.
  auto withFollowUp = [&](int native, const std::string& m) {
    return DatabaseError(code::kStatementError, m,
                         {{code::kStatementError, m, "42000", native, kErrorSource},
                          {code::kStatementError, couldNot, "42000", 1750, kErrorSource}});
  };
  const TableInfo* t = catalog_.table(s.table);
  // Only permanent tables can be altered. A temporary one is reported as missing, with the same
  // error 4902.
  if (!t || t->temporary) throw missingTable(4902, s.table);
  std::string tableName = t->name;
  const ConstraintDef& con = s.constraint;
  std::string cname =
      con.name.empty() ? std::string(con.primaryKey ? "PK__" : "UQ__") + tableName : con.name;
  // A table has at most one primary key, and the catalog rows decide this: createTable and this
  // method both record a key as 'PK' with the table as parent. SQLite's own schema would not tell,
  // as the key may exist there as a unique index.
  if (con.primaryKey) {
    StmtHandle h;
    database_.prepare(h, "SELECT 1 FROM __tarn_objects WHERE parent = ?1 AND xtype = 'PK'");
    sqlite3_bind_text(h.st, 1, tableName.data(), static_cast<int>(tableName.size()),
                      SQLITE_TRANSIENT);
    if (database_.rowFound(h.st))
      throw withFollowUp(1779,
                         "Table '" + tableName + "' already has a primary key defined on it.");
  }
  if (catalog_.objectExists(cname))
    throw withFollowUp(2714, "There is already an object named '" + cname + "' in the database.");
  std::string cols = indexColumns(*t, con.columns, con.primaryKey, couldNot);
  catalog_.atomically([&] {
    // SQLite's ALTER TABLE cannot add a key to an existing table, so a unique index named after
    // the constraint enforces it, for PRIMARY KEY and UNIQUE alike.
    std::string sql = "CREATE UNIQUE INDEX " + quoteName(cname) + " ON " + quoteName(tableName) +
                      " (" + cols + ")";
    char* err = nullptr;
    // Calls SQLite directly because the result code is needed: SQLITE_CONSTRAINT while the index
    // is built means that existing rows hold duplicate keys, which the server reports as 1505.
    // SQLite's message is not used, and sqlite3_free accepts null when there is none.
    int rc = sqlite3_exec(database_.db(), sql.c_str(), nullptr, nullptr, &err);
    sqlite3_free(err);
    if (rc != SQLITE_OK) {
      if (rc == SQLITE_CONSTRAINT)
        throw withFollowUp(1505,
                           "The CREATE UNIQUE INDEX statement terminated because a duplicate key "
                           "was found for the object name 'dbo." +
                               tableName + "'.");
      throw database_.error(rc);
    }
    catalog_.insertObject(cname, con.primaryKey ? "PK" : "UQ", tableName, "");
  });
}

// Works in two passes: the first checks the added columns, the second alters the table and records
// one column at a time. The defaults must run parallel to the columns, one entry for each, as
// columnDef builds them.
void Definitions::addColumns(const node::AddColumns& s, const Evaluate& evaluate) {
  const TableInfo* t = catalog_.table(s.table);
  if (!t || t->temporary) throw missingTable(4902, s.table);
  // A working copy that grows with each accepted column, so the new columns are also checked
  // against each other: "ADD a int, a int" fails at the second one.
  TableInfo info = *t;
  for (std::size_t k = 0; k < s.columns.size(); ++k) {
    const ColumnInfo& c = s.columns[k];
    if (c.identity) throw unsupported("adding an identity column");
    if (info.find(c.name))
      throw statementError(2705, "Column names in each table must be unique. Column name '" +
                                     c.name + "' in table '" + info.name +
                                     "' is specified more than once.");
    bool hasDefault = s.defaults[k].present();
    // Existing rows need a value for the new column, so NOT NULL is accepted only together with a
    // default.
    if (!c.nullable && !hasDefault)
      throw statementError(
          4901,
          "ALTER TABLE only allows columns to be added that can contain nulls, or have a DEFAULT "
          "definition specified, or the column being added is an identity or timestamp column, "
          "or alternatively if none of the previous conditions are satisfied the table must be "
          "empty to allow addition of this column. Column '" +
              c.name + "' cannot be added to non-empty table '" + info.name +
              "' because it does not satisfy these conditions.");
    info.columns.push_back(c);
  }
  catalog_.atomically([&] {
    for (std::size_t k = 0; k < s.columns.size(); ++k) {
      const ColumnInfo& c = s.columns[k];
      std::string ddl = "ALTER TABLE " + quoteName(info.name) + " ADD COLUMN " + quoteName(c.name) +
                        " " + sqliteColumnType(c);
      if (s.defaults[k].present()) {
        // SQLite adds a column only with a constant default: the value is worked out now.
        rewriteExpression(s.defaults[k], catalog_);  // raises what the default's text holds
        // The single value worked out here is given to the existing rows and to later inserts, so
        // a default that should vary, such as newid(), is refused rather than frozen.
        if (differsFromRowToRow(*s.defaults[k].tree))
          throw unsupported("a default that differs from row to row on an added column");
        ddl += " DEFAULT " + sqlLiteralOf(evaluate(s.defaults[k], &c));
      }
      if (!c.nullable) ddl += " NOT NULL";
      database_.exec(ddl);
      StmtHandle h;
      // The new column takes the next position: with ord 0 to 2 present it gets 3. If the table
      // has no rows here, max is null and coalesce gives -1 + 1 = 0. The aggregate yields exactly
      // one row in both cases. is_identity is a constant 0 because identity columns were refused
      // above.
      database_.prepare(
          h,
          "INSERT INTO __tarn_columns (tbl, ord, name, type, width, is_identity, is_nullable) "
          "SELECT ?1, coalesce(max(ord), -1) + 1, ?2, ?3, ?4, 0, ?5 FROM __tarn_columns WHERE "
          "tbl = ?1");
      std::string key = toLowerAscii(info.name);
      sqlite3_bind_text(h.st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(h.st, 2, c.name.data(), static_cast<int>(c.name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(h.st, 3, c.type.data(), static_cast<int>(c.type.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(h.st, 4, c.width);
      sqlite3_bind_int(h.st, 5, c.nullable ? 1 : 0);
      if (sqlite3_step(h.st) != SQLITE_DONE) throw database_.error(sqlite3_errcode(database_.db()));
    }
  });
}

// TRUNCATE TABLE: every row goes and the identity starts again from its seed.
void Definitions::truncateTable(const node::Truncate& s) {
  // Temporary tables are accepted here, unlike in the ALTER TABLE methods.
  const TableInfo* t = catalog_.table(s.table);
  if (!t) throw missingTable(4701, s.table);
  std::string name = t->name;
  bool temp = t->temporary;
  catalog_.atomically([&] {
    database_.exec("DELETE FROM " + quoteName(name));
    if (!temp) {
      StmtHandle h;
      database_.prepare(h, "DELETE FROM sqlite_sequence WHERE name = ?1");
      sqlite3_bind_text(h.st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(h.st) != SQLITE_DONE) throw database_.error(sqlite3_errcode(database_.db()));
    }
  });
}

// Takes the names one at a time, each with its own lookup and change, so when a later name is
// missing, 3701 is raised after the earlier tables have been handled.
void Definitions::dropTables(const node::DropTables& s) {
  auto& temps = catalog_.temporaryTables();
  for (const auto& name : s.names) {
    std::string key = toLowerAscii(name);
    if (!key.empty() && key[0] == '#') {
      if (!temps.count(key))
        throw statementError(3701,
                             "Cannot drop the table '" + name +
                                 "', because it does not exist or you do not have permission.");
      // The temp qualifier ties the drop to SQLite's temporary schema. The map entry goes only
      // after the drop has succeeded.
      database_.exec("DROP TABLE temp." + quoteName(name));
      temps.erase(key);
      catalog_.schemaChanged();
      continue;
    }
    const TableInfo* t = catalog_.table(name);
    if (!t)
      throw statementError(3701, "Cannot drop the table '" + name +
                                     "', because it does not exist or you do not have permission.");
    std::string tableName = t->name;
    catalog_.atomically([&] {
      database_.exec("DROP TABLE " + quoteName(tableName));
      StmtHandle a, b;
      // Removes the table's own row and the rows of its constraints, which carry the table's name
      // as their parent.
      database_.prepare(
          a, "DELETE FROM __tarn_objects WHERE (name = ?1 AND xtype = 'U') OR parent = ?1");
      sqlite3_bind_text(a.st, 1, tableName.data(), static_cast<int>(tableName.size()),
                        SQLITE_TRANSIENT);
      if (sqlite3_step(a.st) != SQLITE_DONE) throw database_.error(sqlite3_errcode(database_.db()));
      database_.prepare(b, "DELETE FROM __tarn_columns WHERE tbl = ?1");
      sqlite3_bind_text(b.st, 1, tableName.data(), static_cast<int>(tableName.size()),
                        SQLITE_TRANSIENT);
      if (sqlite3_step(b.st) != SQLITE_DONE) throw database_.error(sqlite3_errcode(database_.db()));
    });
  }
}

void Definitions::createProcedure(const Batch& batch, const Statement& statement,
                                  bool firstInBatch) {
  const auto& s = *statement.as<node::CreateProcedure>();
  if (!firstInBatch)
    throw statementError(111,
                         "'CREATE/ALTER PROCEDURE' must be the first statement in a query batch.");
  // The body must parse now; the tables it names may come later.
  parseBatch(s.body);
  if (catalog_.objectExists(s.name)) throw catalog_.alreadyExists(s.name);
  // Keeps the source from the statement's first token to the end of the batch. Token offsets count
  // from textBase, so with textBase 200 and a first token at 215 the cut starts at 15.
  std::string text(batch.text.substr(batch.tokens[statement.range.begin].offset - batch.textBase));
  catalog_.insertObject(s.name, "P", "", text);
}

void Definitions::dropProcedures(const node::DropProcedures& s) {
  for (const auto& name : s.names) {
    StmtHandle h;
    database_.prepare(h, "DELETE FROM __tarn_objects WHERE name = ?1 AND xtype = 'P'");
    sqlite3_bind_text(h.st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(h.st) != SQLITE_DONE) throw database_.error(sqlite3_errcode(database_.db()));
    // Whether the procedure existed is learned from the delete itself: no changed row means no
    // procedure of that name. Names earlier in the list have been deleted by then.
    if (sqlite3_changes(database_.db()) == 0)
      throw statementError(3701, "Cannot drop the procedure '" + name +
                                     "', because it does not exist or you do not have permission.");
  }
}

}  // namespace tarn::ado::embedded
