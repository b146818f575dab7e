// Running the definition statements: CREATE TABLE and INDEX, ALTER TABLE ... ADD, TRUNCATE and
// DROP TABLE, CREATE and DROP PROCEDURE. Each changes SQLite's schema and the engine's catalog
// together, all of it or none, and refuses what the server refuses in the server's words. Used by
// the session's interpreter.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/ast.h"
#include "engine/catalog.h"
#include "engine/database.h"
#include "engine/values.h"

namespace tarn::ado::embedded {

class Definitions {
 public:
  // Works out an expression of the batch now, converted to `type` when given.
  using Evaluate = std::function<SqlValue(const Expression&, const ColumnInfo* type)>;

  Definitions(Database& database, Catalog& catalog) : database_(database), catalog_(catalog) {}

  void createTable(const node::CreateTable& s);
  void createIndex(const node::CreateIndex& s);
  void addConstraint(const node::AddConstraint& s);
  // A default of an added column is worked out once, by `evaluate`.
  void addColumns(const node::AddColumns& s, const Evaluate& evaluate);
  // TRUNCATE TABLE: every row goes and the identity starts again from its seed.
  void truncateTable(const node::Truncate& s);
  void dropTables(const node::DropTables& s);
  void createProcedure(const Batch& batch, const Statement& statement, bool firstInBatch);
  void dropProcedures(const node::DropProcedures& s);

 private:
  std::string indexColumns(const TableInfo& t, const std::vector<std::string>& cols,
                           bool requireNotNull, const std::string& whatFor);

  Database& database_;
  Catalog& catalog_;
};

}  // namespace tarn::ado::embedded
