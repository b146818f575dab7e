// Turns a T-SQL batch into the statements the embedded engine runs: the batch is split into
// statements on tokens, control statements (IF, procedures, SET ROWCOUNT, DDL) become nodes the
// session interprets, and every query or data statement is rewritten into SQLite's dialect.
// Used by the embedded session only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ado/embedded/lexer.h"
#include "common/ado/embedded/schema.h"

namespace tarn::ado::embedded {

struct Range {
  std::size_t begin = 0, end = 0;
};

struct ParamDef {
  std::string name;  // with its '@'
  ColumnInfo type;
  std::optional<Range> defaultValue;
  bool output = false;
};

struct ExecArg {
  std::string paramName;  // "" when positional
  Range value;
  bool output = false;
};

struct ConstraintDef {
  std::string name;
  bool primaryKey = true;  // else UNIQUE
  std::vector<std::string> columns;
};

// A literal value lifted out of a statement and bound as ?N.
struct Literal {
  enum Type { Integer, Real, Text, Blob } type = Text;
  std::int64_t i = 0;
  double d = 0;
  std::string text;  // text or bytes
};

struct Stmt {
  enum class Kind {
    Sql,           // a query or data statement, translated when it runs
    SelectAssign,  // SELECT @v = expr ... FROM ...
    If,
    Block,
    CreateTable,
    CreateIndex,
    CreateProc,
    DropProc,
    DropTable,
    AddConstraint,
    AddColumns,  // ALTER TABLE ... ADD column definitions (columns, defaults)
    Truncate,
    Exec,
    SetRowcount,
    SetVar,
    Declare,
    Return,
    BeginTran,
    CommitTran,
    RollbackTran,
    NoOp,
  };
  Kind kind = Kind::NoOp;
  Range range;                     // the statement's tokens
  bool query = false;              // Sql: returns rows
  std::string verb;                // Sql: "SELECT", "INSERT", "UPDATE", "DELETE"
  std::vector<std::string> names;  // DropProc/DropTable/Declare/SelectAssign: the names
  std::string name;  // CreateTable/CreateProc/Exec/AddConstraint/SetVar: the object/variable
  Range cond;        // If condition; SetRowcount/SetVar/Return value
  bool negate = false;
  std::unique_ptr<Stmt> thenStmt, elseStmt;
  std::vector<std::unique_ptr<Stmt>> body;  // Block
  // CreateTable
  std::vector<ColumnInfo> columns;
  std::vector<Range> defaults;  // per column; empty range when none
  std::vector<ConstraintDef> constraints;
  std::int64_t identitySeed = 1;
  // CreateProc
  std::vector<ParamDef> params;
  std::string procBody;
  // Exec
  std::vector<ExecArg> args;
  // AddConstraint
  std::string table;
  ConstraintDef constraint;
  // CreateIndex
  bool unique = false;
  // Declared variable types (Declare)
  std::vector<ColumnInfo> varTypes;

  // Translation cache for Sql / SelectAssign statements.
  mutable std::uint64_t translatedFor = ~0ULL;
  mutable std::string sql;
  mutable std::vector<std::string> assigned;
  mutable std::vector<Literal> literals;
};

struct Batch {
  std::string text;
  std::vector<Token> tokens;
  std::vector<std::unique_ptr<Stmt>> statements;
};

// Splits and parses a batch. Raises DatabaseError for a syntax error or a construct the engine
// does not run.
std::unique_ptr<Batch> parseBatch(std::string_view text);

// The SQLite text of a Sql or SelectAssign statement (for SelectAssign: the query whose columns
// are assigned to stmt.names in order).
// `literals`, when given, receives the INSERT values that were lifted into ?N parameters.
std::string translateStatement(const Batch& batch, const Stmt& stmt, SchemaSource& schema,
                               std::vector<std::string>* assignVars = nullptr,
                               std::vector<Literal>* literals = nullptr);
// SQLite text of an expression range (IF conditions, SET values, arguments).
std::string translateExpression(const Batch& batch, Range range, SchemaSource& schema);

// The name a T-SQL object reference means: brackets and the dbo schema removed ("[dbo].[X]" ->
// "X").
std::string objectName(std::string_view reference);
// A name quoted for SQLite.
std::string quoteName(std::string_view name);

// The conversion applied to a value stored into a column of this type ("" when none), e.g.
// "tsql_tobinary(" ... ", 10)".
std::string storeConversion(const ColumnInfo& column, const std::string& valueSql);

// The SQLite declaration of a column.
std::string sqliteColumnType(const ColumnInfo& column);

}  // namespace tarn::ado::embedded
