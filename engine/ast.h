// The statements of a parsed T-SQL batch: one small node per statement kind, held in a variant.
// Queries and data changes hold their parsed tree, which the rewriter turns into SQLite text;
// the control and definition statements carry what the session needs to run them, their
// expressions parsed. Built by the parser; read by the rewriter and the session.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/lexer.h"
#include "engine/query.h"
#include "engine/types.h"

namespace tarn::ado::embedded {

// An expression of a control or definition statement (an IF condition, a SET value, an argument,
// a default): its tree, or the refusal met parsing it, raised when it is worked out.
struct Expression {
  Range range;         // its tokens, which messages name
  std::size_t id = 0;  // its number in the batch: a key for caches
  ExprPtr tree;
  DeferredPtr failure;
  bool present() const { return !range.empty(); }
};

struct ParamDef {
  std::string name;  // with its '@'
  ColumnInfo type;
  std::optional<Expression> defaultValue;
  bool output = false;
};

struct ExecArg {
  std::string paramName;  // "" when positional
  Expression value;
  bool isDefault = false;      // DEFAULT: the parameter's own default
  std::string outputVariable;  // the variable an OUTPUT argument names alone, else ""
  bool output = false;
};

struct ConstraintDef {
  std::string name;
  bool primaryKey = true;  // else UNIQUE
  std::vector<std::string> columns;
};

struct Statement;
using StatementList = std::vector<Statement>;

namespace node {

// SELECT ... returning rows; or a parenthesized query standing as a statement.
struct Query {
  std::unique_ptr<Select> select;
  ExprPtr parenthesized;
  DeferredPtr failure;
};
// SELECT @v = expr, ... : the values go to variables.
struct SelectAssign {
  std::unique_ptr<Select> select;
  DeferredPtr failure;
};
// INSERT, UPDATE or DELETE.
struct DataChange {
  std::string verb;  // "INSERT", "UPDATE", "DELETE"
  std::variant<Insert, Update, Delete> change;
  DeferredPtr failure;
};
struct If {
  Expression condition;
  std::unique_ptr<Statement> then, otherwise;
};
struct Block {
  StatementList body;
};
struct CreateTable {
  std::string name;
  std::vector<ColumnInfo> columns;
  std::vector<Expression> defaults;  // per column; not present when none
  std::vector<ConstraintDef> constraints;
  std::int64_t identitySeed = 1;
};
struct CreateIndex {
  std::string name, table;
  std::vector<std::string> columns;
  bool unique = false;
};
struct CreateProcedure {
  std::string name;
  std::vector<ParamDef> params;
  std::string body;  // the text after AS
};
struct DropProcedures {
  std::vector<std::string> names;
};
struct DropTables {
  std::vector<std::string> names;
};
struct AddConstraint {
  std::string table;
  ConstraintDef constraint;
};
// ALTER TABLE ... ADD column definitions.
struct AddColumns {
  std::string table;
  std::vector<ColumnInfo> columns;
  std::vector<Expression> defaults;
};
struct Truncate {
  std::string table;
};
struct Exec {
  std::string name;
  std::vector<ExecArg> args;
};
struct SetRowcount {
  Expression value;
};
struct SetVariable {
  std::string name;
  Expression value;
};
struct Declare {
  std::vector<std::string> names;
  std::vector<ColumnInfo> types;
  std::vector<std::optional<Expression>> values;  // DECLARE @v type = value; none: NULL
};
struct Return {};
struct BeginTran {};
struct CommitTran {};
struct RollbackTran {};
// SET NOCOUNT, ANSI_NULLS, ...: only NOCOUNT changes anything.
struct SetOption {
  std::string name;  // upper case
  bool off = false;
};
// A statement with nothing to do (what a check of the batch makes of a query).
struct NoOp {};
// PRINT: a result of its own carrying the message, which a later failure of the batch also
// carries before its own records.
struct Print {
  Expression value;
};

}  // namespace node

using StatementNode =
    std::variant<node::Query, node::SelectAssign, node::DataChange, node::If, node::Block,
                 node::CreateTable, node::CreateIndex, node::CreateProcedure, node::DropProcedures,
                 node::DropTables, node::AddConstraint, node::AddColumns, node::Truncate,
                 node::Exec, node::SetRowcount, node::SetVariable, node::Declare, node::Return,
                 node::BeginTran, node::CommitTran, node::RollbackTran, node::SetOption, node::NoOp,
                 node::Print>;

struct Statement {
  Range range;         // the statement's tokens
  std::size_t id = 0;  // its number in the batch, counting nested statements: a key for caches
  StatementNode node;

  template <class T>
  const T* as() const {
    return std::get_if<T>(&node);
  }
};

// A batch, or one statement of a batch read a statement at a time: its tokens then start at the
// statement's first, their offsets still counted from the start of the batch's text.
struct Batch {
  Batch() = default;
  Batch(const Batch&) = delete;  // `text` may point into `ownText`
  Batch& operator=(const Batch&) = delete;

  std::string ownText;       // the text, when the batch holds it itself
  std::string_view text;     // the batch's text (ownText or the caller's), or the part of it held
  std::size_t textBase = 0;  // the offset in the whole text where `text` starts
  std::vector<Token> tokens;
  StatementList statements;
  std::size_t statementCount = 0;   // ids run from 0 to statementCount - 1
  std::size_t expressionCount = 0;  // the ids of its Expressions likewise
};

}  // namespace tarn::ado::embedded
