// The database object model every part of the system calls: Connection, Recordset, Fields, Field
// and the connection's Errors, with the operations and behaviour callers rely on. Each is also a
// late-bound object, so a page can hand an open connection or recordset to a component, which then
// uses it by member name. Objects are used from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ado/provider.h"
#include "common/com/object.h"

namespace tarn::ado {

inline constexpr std::int32_t adStateClosed = 0;
inline constexpr std::int32_t adStateOpen = 1;
inline constexpr std::int32_t adExecuteNoRecords = 128;
inline constexpr std::int32_t adOpenForwardOnly = 0;
inline constexpr std::int32_t adOpenDynamic = 2;

class Recordset;

// One entry of Errors as a late-bound object: Errors.Item(i).Description, Number, SQLState,
// NativeError, Source.
class Error : public com::Object {
 public:
  explicit Error(ErrorRecord record) : record_(std::move(record)) {}
  const ErrorRecord& record() const { return record_; }

  std::string progId() const override { return "ADODB.Error"; }
  const com::MemberTable& memberTable() const override;

 private:
  ErrorRecord record_;
};

// The messages of the connection's last failure; empty after a statement that ran cleanly.
class Errors : public com::Object {
 public:
  std::int32_t Count() const { return static_cast<std::int32_t>(records_.size()); }
  // 0-based; raises 3265 outside the list.
  const ErrorRecord& Item(std::int32_t index) const;
  void clear() { records_.clear(); }
  void set(std::vector<ErrorRecord> records) { records_ = std::move(records); }

  std::string progId() const override { return "ADODB.Errors"; }
  const com::MemberTable& memberTable() const override;

 private:
  std::vector<ErrorRecord> records_;
};

class Connection : public com::Object {
 public:
  Connection();
  ~Connection() override;

  // Raises DatabaseError; afterwards Errors() holds the messages.
  void Open(const std::string& connectionString, const std::string& user = "",
            const std::string& password = "", std::int32_t options = -1);
  std::int32_t State() const;
  std::int32_t CommandTimeout() const { return commandTimeout_; }
  void setCommandTimeout(std::int32_t seconds);
  const std::string& ConnectionString() const { return connectionString_; }

  // Runs a statement or batch and returns a recordset on its first rowset (positioned on the first
  // row), or a closed recordset when it returns none or options holds adExecuteNoRecords.
  // recordsAffected receives the rows the statement changed.
  std::shared_ptr<Recordset> Execute(const std::string& text,
                                     std::int64_t* recordsAffected = nullptr,
                                     std::int32_t options = -1);
  std::int32_t BeginTrans();
  void CommitTrans();
  void RollbackTrans();
  Errors& errors() { return *errors_; }
  std::shared_ptr<Errors> ErrorsObject() const { return errors_; }
  void Close();

  // For Recordset::Open and the providers' own tests.
  Session& session();
  // Raises DatabaseError, running nothing, when the provider can tell that `text` cannot run;
  // afterwards Errors() holds the messages. Not a member for pages: our components call it
  // before they keep a statement to be run later.
  void check(const std::string& text);

  std::string progId() const override { return "ADODB.Connection"; }
  const com::MemberTable& memberTable() const override;

 private:
  std::unique_ptr<Session> session_;
  std::shared_ptr<Errors> errors_;
  std::string connectionString_;
  // What the session was opened with, secrets too: a pool keeps it for exactly these.
  std::string openedWith_, openedUser_, openedPassword_;
  std::int32_t commandTimeout_ = 30;
  int transactionLevel_ = 0;
};

class Field : public com::Object {
 public:
  Field(std::shared_ptr<Recordset> owner, std::size_t index);
  // Raises 3021 when the recordset has no current row.
  Variant Value() const;
  std::string Name() const;
  std::int32_t DefinedSize() const;
  ColumnType type() const;

  std::string progId() const override { return "ADODB.Field"; }
  const com::MemberTable& memberTable() const override;

 private:
  std::shared_ptr<Recordset> owner_;
  std::size_t index_;
};

class Fields : public com::Object {
 public:
  explicit Fields(std::shared_ptr<Recordset> owner) : owner_(std::move(owner)) {}
  std::int32_t Count() const;
  // By column name (without regard to case) or 0-based index; raises 3265 when there is none.
  std::shared_ptr<Field> Item(const Variant& nameOrIndex) const;

  std::string progId() const override { return "ADODB.Fields"; }
  const com::MemberTable& memberTable() const override;

 private:
  std::shared_ptr<Recordset> owner_;
};

class Recordset : public com::Object {
 public:
  Recordset();
  ~Recordset() override;

  // Open(source, connection): runs source on the connection. With no arguments, uses Source and
  // ActiveConnection set before.
  void Open(const std::string& source, std::shared_ptr<Connection> connection,
            std::int32_t cursorType = adOpenForwardOnly, std::int32_t lockType = -1,
            std::int32_t options = -1);
  void Open();
  std::string Source;
  std::shared_ptr<Connection> ActiveConnection;
  std::int32_t CursorType = adOpenForwardOnly;
  std::int32_t LockType = -1;

  std::int32_t State() const;
  bool EOF_() const;  // EOF is a macro of <cstdio>
  bool BOF() const;
  void MoveNext();
  void Close();
  // -1: the source cannot count (forward-only reading).
  std::int32_t RecordCount() const;
  std::shared_ptr<Fields> FieldsObject();
  // Value of a column of the current row by name or index: Fields.Item(x).Value.
  Variant value(const Variant& nameOrIndex);

  // The columns and current row, for Field and Fields.
  const std::vector<Column>& columns() const;
  std::optional<std::size_t> columnIndex(const Variant& nameOrIndex) const;
  const std::vector<Variant>& currentRow() const;  // raises 3021 when there is none

  // Used by Connection::Execute: adopts the results of an executed text. A failure while reading
  // on is recorded in `errors` (the connection's Errors; by default those of `connection`), so
  // that it shows there also when the connection is not held by a shared pointer.
  void adopt(std::unique_ptr<Results> results, std::shared_ptr<Connection> connection,
             std::shared_ptr<Errors> errors = nullptr);

  std::string progId() const override { return "ADODB.Recordset"; }
  const com::MemberTable& memberTable() const override;

 private:
  // Replaces the connection the recordset opened itself from a connection string, closing the
  // one before; Close closes it too, as nobody else holds it.
  void ownConnection(std::shared_ptr<Connection> connection);

  struct State_;
  std::unique_ptr<State_> state_;
  std::shared_ptr<Connection> ownConnection_;
};

// The description ADO gives its own error numbers (3265, 3021, 3704, 3705, 3709).
std::string adoErrorDescription(std::int32_t number);

// Late-bound reading of a column of a recordset that a page handed over: rs.Fields(x).Value.
// Raises 424 when `recordset` holds no object.
Variant fieldValue(const Variant& recordset, const Variant& nameOrIndex);

// Default members: late-bound callers reach a class's default member under the empty name
// (rs("NAME") is invoke("", ...) on the recordset, giving the Field; a Field's is its Value;
// Fields' and Errors' are Item). Recordset also has ADO's Collect(x), the value itself.

}  // namespace tarn::ado
