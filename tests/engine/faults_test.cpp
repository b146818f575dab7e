// The file failing under the engine: each read, write, sync or truncate that a statement, a
// transaction or a procedure makes is failed in turn, one per run. Whatever fails, the failure is
// reported, nothing of the work is left half done on the file, and the same session then does the
// whole work cleanly.
#include <filesystem>
#include <functional>

#include "tests/engine/engine_fixture.h"
#include "tests/engine/fault_injecting_file_system.h"

namespace tarn::ado::embedded::testing {
namespace {

class Faults : public EngineTest {
 protected:
  void SetUp() override {
    files_ = std::make_unique<FaultInjectingFileSystem>();
    EngineTest::SetUp();
    run("CREATE TABLE T ([Id] int IDENTITY (1, 1) NOT NULL, [Name] varchar (20) NULL, [Qty] int "
        "NULL, CONSTRAINT [PK_T] PRIMARY KEY ([Id]))");
    run("INSERT INTO T (Name, Qty) VALUES ('a', 1)");
  }
  void TearDown() override {
    EngineTest::TearDown();
    files_.reset();
  }

  // What the file holds, read by a session of its own.
  std::string state(const std::string& sql) {
    auto other = openDatabase(file_, OpenMode::Existing);
    auto r = other->execute(sql);
    std::string out;
    std::vector<Variant> row;
    while (r->fetch(row)) {
      for (const auto& v : row) out += runtime::displayText(v) + "|";
      out += ";";
    }
    return out;
  }

  // Another program changes the file's schema, so that this session's next statement reads
  // the schema and the pages again: faults then also land in preparing and stepping, not only in
  // committing.
  void disturb() {
    auto other = openDatabase(file_, OpenMode::Existing);
    other->execute("CREATE TABLE Z ([a] int NULL)");
    other->execute("DROP TABLE Z");
  }

  // Runs `work` with the n-th file operation failing, for n = 1, 2, ... until it runs without
  // meeting the fault, another program having changed the file just before. After a failure the
  // file must read `before` (and the session then does the work cleanly, ending at `after`); after
  // a clean run it must read `after`.
  void everyFault(const std::string& probe, const std::function<void()>& work,
                  const std::function<void()>& undo, const std::function<void()>& recover = {}) {
    const std::string before = state(probe);
    work();
    const std::string after = state(probe);
    ASSERT_NE(before, after) << "the work changes nothing";
    undo();
    ASSERT_EQ(state(probe), before);
    for (long n = 1;; ++n) {
      SCOPED_TRACE("operation " + std::to_string(n));
      disturb();
      files_->failAt(n);
      bool failed = false;
      try {
        work();
      } catch (const DatabaseError& e) {
        failed = true;
        // An I/O failure is never taken for a missing object or a syntax error.
        EXPECT_EQ(e.number(), code::kUnspecified) << e.description();
      }
      bool fired = files_->fired();
      files_->failAt(0);
      if (!failed) {
        // A fault SQLite recovered from on its own, or none at all: the work is done.
        EXPECT_EQ(state(probe), after);
        undo();
        if (!fired) break;
        continue;
      }
      EXPECT_TRUE(fired);
      if (recover) recover();
      EXPECT_EQ(state(probe), before) << "half done";
      ASSERT_NO_THROW(work()) << "the session is not usable after the failure";
      EXPECT_EQ(state(probe), after);
      undo();
      ASSERT_EQ(state(probe), before);
      ASSERT_LT(n, 2000) << "the work never ends";
    }
  }

  std::unique_ptr<FaultInjectingFileSystem> files_;
};

const char* const kRows = "SELECT Name, Qty FROM T ORDER BY Name";

TEST_F(Faults, AStatementTakesEffectWhollyOrNotAtAll) {
  everyFault(
      kRows, [&] { run("INSERT INTO T (Name, Qty) VALUES ('b', 2), ('c', 3), ('d', 4)"); },
      [&] { run("DELETE FROM T WHERE Name <> 'a'"); });
  everyFault(
      kRows, [&] { run("UPDATE T SET Qty = Qty + 10, Name = Name + '!'"); },
      [&] { run("UPDATE T SET Qty = Qty - 10, Name = LEFT(Name, LEN(Name) - 1)"); });
}

TEST_F(Faults, ATableIsDefinedWhollyOrNotAtAll) {
  everyFault(
      "SELECT name, xtype FROM sysobjects ORDER BY name",
      [&] {
        run("CREATE TABLE U ([Id] int IDENTITY (100, 1) NOT NULL, [Key] int NOT NULL, [Text] char "
            "(4) NULL, CONSTRAINT [PK_U] PRIMARY KEY ([Key]))");
      },
      [&] { run("DROP TABLE U"); });
  everyFault(
      "SELECT name, xtype FROM sysobjects ORDER BY name",
      [&] { run("ALTER TABLE T ADD CONSTRAINT [UQ_Name] UNIQUE ([Name])"); },
      [&] {
        // No DROP CONSTRAINT: the table is made again.
        run("DROP TABLE T");
        run("CREATE TABLE T ([Id] int IDENTITY (1, 1) NOT NULL, [Name] varchar (20) NULL, [Qty] "
            "int NULL, CONSTRAINT [PK_T] PRIMARY KEY ([Id]))");
        run("INSERT INTO T (Name, Qty) VALUES ('a', 1)");
      });
}

// A failure inside a transaction is followed by the caller's rollback, which must leave the file
// as it was before the transaction began, whether the failure already ended it or not.
void rollbackAfterFailure(Session& session) {
  try {
    session.rollback();
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.records()[0].nativeError, 3903) << e.description();
  }
}

TEST_F(Faults, ATransactionCommitsWhollyOrNotAtAll) {
  everyFault(
      kRows,
      [&] {
        session_->beginTransaction();
        run("INSERT INTO T (Name, Qty) VALUES ('b', 2)");
        run("UPDATE T SET Qty = Qty * 100 WHERE Name = 'a'");
        run("DELETE FROM T WHERE Name = 'b'");
        run("INSERT INTO T (Name, Qty) VALUES ('c', 3)");
        session_->commit();
      },
      [&] {
        run("DELETE FROM T WHERE Name = 'c'");
        run("UPDATE T SET Qty = 1 WHERE Name = 'a'");
      },
      [&] { rollbackAfterFailure(*session_); });
}

TEST_F(Faults, AProcedureInATransactionTakesEffectWhollyOrNotAtAll) {
  run("CREATE PROCEDURE Fill @n int AS INSERT INTO T (Name, Qty) VALUES ('p', @n) "
      "UPDATE T SET Qty = Qty + @n WHERE Name = 'a' IF @n > 1 INSERT INTO T (Name, Qty) VALUES "
      "('q', @n)");
  everyFault(
      kRows,
      [&] {
        session_->beginTransaction();
        run("EXEC Fill 5");
        session_->commit();
      },
      [&] {
        run("DELETE FROM T WHERE Name IN ('p', 'q')");
        run("UPDATE T SET Qty = 1 WHERE Name = 'a'");
      },
      [&] { rollbackAfterFailure(*session_); });
}

// Opening reads the file and may write the engine's catalog into it: a failure there is the
// file's (the unspecified code), and the next open works.
TEST_F(Faults, AFileFailingWhileOpeningIsReportedAsUnusable) {
  session_.reset();
  for (long n = 1;; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n));
    files_->failAt(n);
    try {
      auto s = openDatabase(file_, OpenMode::Existing);
      s->execute("SELECT 1");
      files_->failAt(0);
      break;
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.number(), code::kUnspecified) << e.description();
    }
    files_->failAt(0);
    ASSERT_LT(n, 200);
  }
  EXPECT_EQ(state("SELECT Name, Qty FROM T"), "a|1|;");
  // A fresh file, whose catalog is written at the first open.
  const std::string fresh = dir_ + "/fresh.db";
  for (long n = 1;; ++n) {
    SCOPED_TRACE("new file, operation " + std::to_string(n));
    std::filesystem::remove(fresh);
    files_->failAt(n);
    try {
      auto s = openDatabase(fresh, OpenMode::Create);
      s->execute("SELECT Count(*) FROM sysobjects");
      files_->failAt(0);
      break;
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.number(), code::kUnspecified) << e.description();
    }
    files_->failAt(0);
    ASSERT_LT(n, 200);
  }
}

TEST_F(Faults, AClosedSessionRefusesWork) {
  session_->close();
  try {
    session_->execute("SELECT 1");
    ADD_FAILURE() << "no failure";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.number(), code::kObjectClosed);
    EXPECT_EQ(e.description(), "Operation is not allowed when the object is closed.");
  }
}

}  // namespace
}  // namespace tarn::ado::embedded::testing
