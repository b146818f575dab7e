// The nodes of queries and data changes: a SELECT with its list, FROM, joins, clauses and set
// operators, INSERT, UPDATE and DELETE; and the refusal of a statement that could not be parsed,
// kept with the table checks that came before it. Built by the parser; read by the rewriter.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/ado/provider.h"
#include "engine/expression.h"

namespace tarn::ado::embedded {

// A statement or expression the parser refused. The refusal is raised when the statement runs,
// after the checks against the tables that stand before it in the text, as they would have been
// made had the rest parsed: a missing table is named before a syntax error further on.
struct Deferred;
using DeferredPtr = std::shared_ptr<const Deferred>;
struct Deferred {
  struct Step {
    enum Kind {
      Table,         // name: a table of the engine's own storage named in FROM
      Target,        // name: the table an INSERT, UPDATE or DELETE changes
      InsertColumn,  // name: a column of the INSERT's list
      InsertCount,   // count: the values of one row of INSERT ... VALUES
      UpdateColumn,  // name: a column that UPDATE ... SET assigns
      StoredItem,    // count: INSERT ... SELECT's select item; asStored / asSelected: how each
                     // reading of it was refused, when it was
      Refusal,       // error
    } kind = Refusal;
    std::string_view name;  // a token's text: the batch holds it
    std::size_t count = 0;
    DeferredPtr asStored, asSelected;
    std::shared_ptr<const DatabaseError> error;
  };
  std::vector<Step> steps;
};

struct JoinedTable;

// A table of FROM: a named table, a derived table or joins in parentheses, with its alias.
struct TableRef {
  enum class Kind { Table, Derived, Joined } kind = Kind::Table;
  std::string name;  // Table: the last part of the reference
  bool internal = false;
  std::unique_ptr<Select> query;        // Derived
  std::unique_ptr<JoinedTable> joined;  // Joined
  std::optional<std::string> alias;
};

// a JOIN b JOIN c ON x ON y: the right side of a join is itself a joined table when another JOIN
// follows before its ON.
struct JoinedTable {
  TableRef first;
  struct Join {
    std::string type;  // "JOIN", "LEFT OUTER JOIN", "CROSS JOIN", ...
    std::unique_ptr<JoinedTable> right;
    ExprPtr on;  // none for CROSS JOIN
  };
  std::vector<Join> joins;
};

struct SelectItem {
  ExprPtr value;
  std::optional<std::string> alias;
  std::string assignTo;       // SELECT @v = value
  bool leadingAlias = false;  // alias = value
  bool plainColumn = false;   // a column as it stands in a table: the server names it
  // INSERT ... SELECT reads an item stored into a column as a value before an alias it leaves
  // off, and the other items as a query's list: both readings, each with its refusal.
  ExprPtr stored;
  DeferredPtr valueFailure, storedFailure;
};

struct OrderItem {
  ExprPtr value;
  std::string direction;  // "", " ASC", " DESC"
};

// WHERE, GROUP BY, HAVING and ORDER BY, in the order written.
struct Clause {
  enum class Kind { Where, Having, GroupBy, OrderBy } kind = Kind::Where;
  ExprPtr condition;
  std::vector<OrderItem> items;
};

struct Select {
  std::string quantifier;  // "", "DISTINCT", "ALL"
  ExprPtr top;
  bool topPercent = false;  // TOP n PERCENT
  std::vector<SelectItem> items;
  bool hasFrom = false;
  std::vector<JoinedTable> from;  // separated by commas
  std::vector<Clause> clauses;
  std::string setOperator;  // "UNION", "UNION ALL", "EXCEPT", "INTERSECT" before `next`
  std::unique_ptr<Select> next;
};

struct Insert {
  std::string table;
  std::vector<std::string> columns;  // empty: every column but the identity
  bool defaultValues = false;
  bool values = false;
  std::vector<std::vector<ExprPtr>> rows;  // VALUES
  std::unique_ptr<Select> select;          // INSERT ... SELECT
};

struct Update {
  std::string table;
  std::optional<std::string>
      alias;  // of the target, named in FROM (UPDATE t ... FROM T t JOIN ...)
  struct Assignment {
    std::string column;
    ExprPtr value;
  };
  std::vector<Assignment> assignments;
  // FROM: a list of tables, or the target joined to others by inner joins, which become a list
  // of the others and conditions added to WHERE.
  bool hasFrom = false, targetJoined = false;
  std::vector<JoinedTable> from;
  std::vector<TableRef> sources;
  std::vector<ExprPtr> joinConditions;
  ExprPtr where;
};

struct Delete {
  std::string table;
  ExprPtr where;
};

}  // namespace tarn::ado::embedded
