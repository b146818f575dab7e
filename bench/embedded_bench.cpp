// How much the T-SQL compatibility layer costs over plain SQLite on the same kind of file, in one
// run: single-row INSERTs, each its own statement, in one transaction (so that the disk's sync at
// each commit does not drown the layer's own work), multi-row INSERTs of 1000 rows a statement, a
// SELECT reading a whole table, and two of the console's reports over a catalogue of files (the
// file-type summary and a general report), against plain SQLite with NOCASE text columns.
// The two sides alternate over several rounds; printed are the median time of each side with its
// lowest and highest, and the median cost ratio (the engine's time over SQLite's; 1.00 is as
// fast) with its spread. Run with --help for the options.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "common/ado/embedded_provider.h"

namespace {

using namespace tarn::bench;
using tarn::ado::embedded::OpenMode;

constexpr const char* kHelp =
    "usage: embedded_bench [--inserts N] [--rows N] [--files N] [--rounds N]\n"
    "                      [--only plain|engine]\n"
    "\n"
    "Compares the embedded engine with plain SQLite, alternating the two over several rounds:\n"
    "  --inserts N   rows INSERTed per round, in one transaction, one a statement and then\n"
    "                1000 a statement (default 100000)\n"
    "  --rows N      rows of the table each round reads with one SELECT (default 2000000)\n"
    "  --files N     files of the catalogue the two reports read (default 1000000)\n"
    "  --rounds N    rounds (default 7)\n"
    "  --only SIDE   run one side alone, for a profiler (no ratio is printed then)\n"
    "Prints the median time of each side (lowest-highest) and the cost ratio engine/SQLite\n"
    "(goal: inserts below 1.5 a statement and 1.2 in statements of 1000 rows, SELECT below\n"
    "1.5, the reports below 1.11, that is at least 0.9 of SQLite's speed).\n";

std::string insertText(long i, const std::string& table = "Bench") {
  return "INSERT INTO " + table + " (Id, Name, Size) VALUES (" + std::to_string(i) + ", 'file_" +
         std::to_string(i) + ".txt', " + std::to_string(i * 10LL) + ")";
}

constexpr const char* kEngineTable =
    "CREATE TABLE %s ([Id] int NOT NULL, [Name] varchar (64) NULL, [Size] bigint NULL)";
constexpr const char* kPlainTable =
    "CREATE TABLE %s (Id INTEGER NOT NULL, Name TEXT, Size INTEGER)";

std::string withName(const char* pattern, const std::string& name) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, pattern, name.c_str());
  return buffer;
}

// The statements that fill the SELECT table with `rows` rows on either side: a seed of 1000
// rows, the table doubled until it would pass `rows`, then the rest one by one.
std::vector<std::string> fillTexts(long rows) {
  std::vector<std::string> texts;
  const long seed = std::min(rows, 1000L);
  std::string text = "BEGIN TRANSACTION;\n";
  for (long i = 0; i < seed; ++i) text += insertText(i, "Source") + ";\n";
  texts.push_back(text + "COMMIT;\n");
  long have = seed;
  while (have * 2 <= rows) {
    texts.push_back("INSERT INTO Source (Id, Name, Size) SELECT Id + " + std::to_string(have) +
                    ", Name, Size + 1 FROM Source");
    have *= 2;
  }
  text = "BEGIN TRANSACTION;\n";
  for (long i = have; i < rows; ++i) text += insertText(i, "Source") + ";\n";
  texts.push_back(text + "COMMIT;\n");
  return texts;
}

// `count` rows a statement, from row `from` on.
std::string multiInsertText(long from, long count) {
  std::string text = "INSERT INTO Bench (Id, Name, Size) VALUES ";
  for (long i = from; i < from + count; ++i)
    text += (i > from ? ", (" : "(") + std::to_string(i) + ", 'file_" + std::to_string(i) +
            ".txt', " + std::to_string(i * 10LL) + ")";
  return text;
}
constexpr long kRowsPerStatement = 1000;

// ---- the catalogue the reports read ----

// The catalogue's two tables as the engine declares them, and as plain SQLite would with
// case-blind text.
constexpr const char* kEngineCatalogue =
    "CREATE TABLE [Partition] ([PartitionId] [int] NOT NULL, [ComputerName] [char] (16) NOT NULL, "
    "[PartitionName] [varchar] (64) NOT NULL, [ShareName] [varchar] (128) NULL)\n"
    "CREATE TABLE [FileSpec] ([FileSpecId] [int] NOT NULL, [PartitionId] [int] NOT NULL, "
    "[DirName] [varchar] (255) NOT NULL, [FileName] [varchar] (255) NOT NULL, [Extension] "
    "[varchar] (32) NULL, [Size] [bigint] NOT NULL, [Owner] [varchar] (64) NULL, [OwnerDomain] "
    "[varchar] (64) NULL, [CreationTime] [datetime] NULL, [AccessTime] [datetime] NULL, "
    "[WriteTime] [datetime] NULL)";
constexpr const char* kPlainCatalogue =
    "CREATE TABLE Partition (PartitionId INTEGER NOT NULL, ComputerName TEXT COLLATE NOCASE NOT "
    "NULL, PartitionName TEXT COLLATE NOCASE NOT NULL, ShareName TEXT COLLATE NOCASE);"
    "CREATE TABLE FileSpec (FileSpecId INTEGER NOT NULL, PartitionId INTEGER NOT NULL, DirName "
    "TEXT COLLATE NOCASE NOT NULL, FileName TEXT COLLATE NOCASE NOT NULL, Extension TEXT COLLATE "
    "NOCASE, Size INTEGER NOT NULL, Owner TEXT COLLATE NOCASE, OwnerDomain TEXT COLLATE NOCASE, "
    "CreationTime TEXT, AccessTime TEXT, WriteTime TEXT);";

// The same rows on either side, written by SQLite itself into the tables made above: 20
// partitions, `files` files of 12 extensions in both cases, 300 owners, 1000 folders, dates in
// the engine's stored form.
std::string catalogueFill(long files) {
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
         "INSERT INTO Partition SELECT i, 'SRV' || (i % 5), char(67 + i % 3) || ':', 'Share' || i "
         "FROM n;"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(files) +
         ") INSERT INTO FileSpec SELECT i, i % 20 + 1, '\\dir' || (i % 1000) || '\\', 'file' || "
         "i, CASE WHEN i % 13 = 0 THEN NULL ELSE substr('.doc.DOC.txt.xls.XLS.pdf.jpg.JPG.mp3.zip"
         ".log.tmp', (i % 12) * 4 + 1, 4) END, (i * 7919) % 10000000, 'user' || (i % 300), "
         "'CORP', '2001-03-06 12:00:00.000', '2002-01-01 00:00:00.000', '2001-0' || (i % 9 + 1) || "
         "'-15 08:30:00.000' FROM n;";
}

// The file-type summary (Part of the console's fixed reports) and a general report of the
// console's query builder, as the report component writes them, and as plain SQLite would
// write them.
constexpr const char* kEngineSummary =
    "SELECT Extension as [File Type], Count(*) as [File Count], Sum(Size) as [Total Space Used], "
    "Avg(Size) as [Average Size]  FROM FileSpec  Group By Extension  ORDER BY [File Count] DESC";
constexpr const char* kPlainSummary =
    "SELECT Extension AS \"File Type\", count(*) AS \"File Count\", sum(Size) AS \"Total Space "
    "Used\", avg(Size) AS \"Average Size\" FROM FileSpec GROUP BY Extension ORDER BY 2 DESC";
constexpr const char* kEngineGeneral =
    " Select  TOP 5000  FileSpec.filename + case when filespec.extension IS NULL then ' ' else "
    "filespec.extension end as [File Name], FileSpec.Size, Partition.ComputerName as Computer, "
    "'\\\\' + rtrim(Partition.ComputerName) + '\\' + Partition.ShareName + FileSpec.DirName as "
    "[Location],  FileSpec.CreationTime as [Create Date], FileSpec.AccessTime as [Access Date], "
    "FileSpec.WriteTime as [Write Date], FileSpec.OwnerDomain + '\\' + FileSpec.Owner as Owner  "
    "From FileSpec join Partition on  FileSpec.PartitionId = Partition.PartitionId  WHERE "
    "(FileSpec.Extension = '.doc' OR FileSpec.Extension = '.xls') AND (FileSpec.Owner LIKE "
    "'USER1%' "
    "OR FileSpec.Owner = 'user7') AND Partition.ComputerName <> 'srv0' ORDER BY FileName";
constexpr const char* kPlainGeneral =
    "SELECT FileSpec.FileName || CASE WHEN FileSpec.Extension IS NULL THEN ' ' ELSE "
    "FileSpec.Extension END AS \"File Name\", FileSpec.Size, Partition.ComputerName AS Computer, "
    "'\\\\' || rtrim(Partition.ComputerName) || '\\' || Partition.ShareName || FileSpec.DirName "
    "AS Location, FileSpec.CreationTime, FileSpec.AccessTime, FileSpec.WriteTime, "
    "FileSpec.OwnerDomain || '\\' || FileSpec.Owner AS Owner FROM FileSpec JOIN Partition ON "
    "FileSpec.PartitionId = Partition.PartitionId WHERE (FileSpec.Extension = '.doc' OR "
    "FileSpec.Extension = '.xls') AND (FileSpec.Owner LIKE 'USER1%' OR FileSpec.Owner = 'user7') "
    "AND Partition.ComputerName <> 'srv0' ORDER BY FileName LIMIT 5000";

// Runs `sql` on `db` (the bench stops at a failure).
void execOrExit(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "SQLite: %s\n", err ? err : "?");
    sqlite3_free(err);
    std::exit(1);
  }
}

class EngineSide {
 public:
  explicit EngineSide(const std::string& file)
      : session_(tarn::ado::embedded::openDatabase(file, OpenMode::Create)) {}
  void prepare(long rows) {
    session_->execute(withName(kEngineTable, "Source"));
    for (const auto& text : fillTexts(rows)) session_->execute(text);
  }
  // Each round into a new table.
  double inserts(long n) {
    session_->execute("IF EXISTS (SELECT * FROM sysobjects WHERE name = 'Bench') DROP TABLE Bench");
    session_->execute(withName(kEngineTable, "Bench"));
    const auto start = Clock::now();
    session_->beginTransaction();
    for (long i = 0; i < n; ++i) session_->execute(insertText(i));
    session_->commit();
    return secondsSince(start);
  }
  double multiInserts(long n) {
    session_->execute("IF EXISTS (SELECT * FROM sysobjects WHERE name = 'Bench') DROP TABLE Bench");
    session_->execute(withName(kEngineTable, "Bench"));
    const auto start = Clock::now();
    session_->beginTransaction();
    for (long i = 0; i < n; i += kRowsPerStatement)
      session_->execute(multiInsertText(i, std::min(kRowsPerStatement, n - i)));
    session_->commit();
    return secondsSince(start);
  }
  double select(long expected) {
    const auto start = Clock::now();
    const long rows = fetchAll("SELECT Id, Name, Size FROM Source");
    const double t = secondsSince(start);
    if (rows != expected) std::fprintf(stderr, "engine read %ld rows of %ld\n", rows, expected);
    return t;
  }
  // The catalogue's tables made by the engine, their rows written by SQLite on the same file.
  void prepareCatalogue(const std::string& file, long files) {
    session_->execute(kEngineCatalogue);
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_busy_timeout(db, 30000);
    execOrExit(db, catalogueFill(files));
    sqlite3_close(db);
  }
  double report(const char* sql, long* rows) {
    const auto start = Clock::now();
    *rows = fetchAll(sql);
    return secondsSince(start);
  }

 private:
  long fetchAll(const char* sql) {
    auto results = session_->execute(sql);
    std::vector<tarn::runtime::Variant> row;
    long rows = 0;
    while (results->fetch(row)) ++rows;
    return rows;
  }

 public:
 private:
  std::unique_ptr<tarn::ado::Session> session_;
};

class PlainSide {
 public:
  explicit PlainSide(const std::string& file) {
    sqlite3_open(file.c_str(), &db_);
    sqlite3_busy_timeout(db_, 30000);
    // As the engine keeps its files: a write-ahead log synced at every commit.
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
  }
  ~PlainSide() { sqlite3_close(db_); }
  void prepare(long rows) {
    exec(withName(kPlainTable, "Source"));
    for (const auto& text : fillTexts(rows)) exec(text);
  }
  double inserts(long n) {
    exec("DROP TABLE IF EXISTS Bench");
    exec(withName(kPlainTable, "Bench"));
    const auto start = Clock::now();
    exec("BEGIN");
    for (long i = 0; i < n; ++i) {
      // Each statement prepared from its text, as the engine must.
      const std::string sql = insertText(i);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
      sqlite3_step(st);
      sqlite3_finalize(st);
    }
    exec("COMMIT");
    return secondsSince(start);
  }
  double multiInserts(long n) {
    exec("DROP TABLE IF EXISTS Bench");
    exec(withName(kPlainTable, "Bench"));
    const auto start = Clock::now();
    exec("BEGIN");
    for (long i = 0; i < n; i += kRowsPerStatement) {
      const std::string sql = multiInsertText(i, std::min(kRowsPerStatement, n - i));
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
      sqlite3_step(st);
      sqlite3_finalize(st);
    }
    exec("COMMIT");
    return secondsSince(start);
  }
  double select(long expected) {
    const auto start = Clock::now();
    const long rows = fetchAll("SELECT Id, Name, Size FROM Source");
    const double t = secondsSince(start);
    if (rows != expected) std::fprintf(stderr, "SQLite read %ld rows of %ld\n", rows, expected);
    return t;
  }
  void prepareCatalogue(long files) {
    exec(kPlainCatalogue);
    exec(catalogueFill(files));
  }
  double report(const char* sql, long* rows) {
    const auto start = Clock::now();
    *rows = fetchAll(sql);
    return secondsSince(start);
  }

 private:
  void exec(const std::string& sql) { execOrExit(db_, sql); }
  // Every row, each value taken out as a caller of the layer gets it too (a text copied).
  long fetchAll(const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
    long rows = 0;
    long long sink = 0;
    const int columns = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(st, c) == SQLITE_TEXT) {
          std::string text(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                           static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
          sink += static_cast<long long>(text.size());
        } else {
          sink += sqlite3_column_int64(st, c);
        }
      }
      ++rows;
    }
    sqlite3_finalize(st);
    if (sink == -1) std::fprintf(stderr, "SQLite: no sum\n");
    return rows;
  }
  sqlite3* db_ = nullptr;
};

// The times of the sides that ran (a side left out by --only has none), and the ratio only when
// both did.
void report(const char* title, const std::vector<double>& plain, const std::vector<double>& engine,
            const char* goal) {
  std::printf("%s\n", title);
  if (!plain.empty()) std::printf("  SQLite %s s\n", shown(spreadOf(plain), 3).c_str());
  if (!engine.empty()) std::printf("  engine %s s\n", shown(spreadOf(engine), 3).c_str());
  if (!plain.empty() && !engine.empty())
    std::printf("  cost ratio engine/SQLite %s (goal below %s)\n",
                shown(spreadOf(ratios(engine, plain)), 2).c_str(), goal);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  long inserts = 100000, rows = 2000000, files = 1000000;
  int rounds = 7;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--inserts" && hasValue) {
      inserts = std::atol(argv[++i]);
    } else if (a == "--rows" && hasValue) {
      rows = std::atol(argv[++i]);
    } else if (a == "--files" && hasValue) {
      files = std::atol(argv[++i]);
    } else if (a == "--rounds" && hasValue) {
      rounds = std::atoi(argv[++i]);
    } else if (a == "--only" && hasValue &&
               (std::strcmp(argv[i + 1], "plain") == 0 ||
                std::strcmp(argv[i + 1], "engine") == 0)) {
      only = argv[++i];
    } else {
      std::fprintf(stderr, "embedded_bench: unknown argument %s\n%s", a.c_str(), kHelp);
      return 2;
    }
  }
  if (inserts < 1 || rows < 1 || files < 1 || rounds < 1) {
    std::fprintf(stderr,
                 "embedded_bench: --inserts, --rows, --files and --rounds take at least 1\n");
    return 2;
  }
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarn-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string dir = pattern;

  PlainSide plain(dir + "/plain.db");
  EngineSide engine(dir + "/engine.db");
  std::printf("preparing %ld rows and %ld files %s\n", rows, files,
              only.empty()      ? "on each side"
              : only == "plain" ? "for SQLite"
                                : "for the engine");
  std::fflush(stdout);
  if (only != "engine") {
    plain.prepare(rows);
    plain.prepareCatalogue(files);
  }
  if (only != "plain") {
    engine.prepare(rows);
    engine.prepareCatalogue(dir + "/engine.db", files);
  }

  // A side left out runs nothing, and its times are dropped afterwards.
  auto side = [&](const char* name, auto&& run) {
    return [&, name, run]() mutable { return only.empty() || only == name ? run() : 0.0; };
  };
  struct Measured {
    std::string title;
    const char* goal;
    std::vector<double> plain, engine;
  };
  std::vector<Measured> measured;
  auto measure = [&](std::string title, const char* goal, auto&& plainRun, auto&& engineRun) {
    Measured m{std::move(title), goal, {}, {}};
    alternate(rounds, m.plain, m.engine, side("plain", plainRun), side("engine", engineRun));
    if (only == "engine") m.plain.clear();
    if (only == "plain") m.engine.clear();
    measured.push_back(std::move(m));
  };
  const std::string roundsText = " (" + std::to_string(rounds) + " rounds)";
  measure(
      std::to_string(inserts) + " single-row INSERTs in one transaction" + roundsText, "1.50",
      [&] { return plain.inserts(inserts); }, [&] { return engine.inserts(inserts); });
  measure(
      std::to_string(inserts) + " rows INSERTed 1000 a statement in one transaction" + roundsText,
      "1.20", [&] { return plain.multiInserts(inserts); },
      [&] { return engine.multiInserts(inserts); });
  measure(
      "SELECT of " + std::to_string(rows) + " rows" + roundsText, "1.50",
      [&] { return plain.select(rows); }, [&] { return engine.select(rows); });
  // The reports give the same number of rows on both sides.
  auto reportPair = [&](const char* title, const char* plainSql, const char* engineSql) {
    long plainRows = -1, engineRows = -1;
    measure(
        std::string(title) + " over " + std::to_string(files) + " files" + roundsText, "1.11",
        [&] { return plain.report(plainSql, &plainRows); },
        [&] { return engine.report(engineSql, &engineRows); });
    if (only.empty() && plainRows != engineRows)
      std::fprintf(stderr, "%s: SQLite gave %ld rows, the engine %ld\n", title, plainRows,
                   engineRows);
  };
  reportPair("file-type summary report", kPlainSummary, kEngineSummary);
  reportPair("general report", kPlainGeneral, kEngineGeneral);
  std::filesystem::remove_all(dir);

  for (const Measured& m : measured) report(m.title.c_str(), m.plain, m.engine, m.goal);
  return 0;
}
