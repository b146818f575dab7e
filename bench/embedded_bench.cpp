// How much the T-SQL compatibility layer costs over plain SQLite on the same kind of file, in one
// run: single-row INSERTs, each its own statement, in one transaction (so that the disk's sync at
// each commit does not drown the layer's own work), and a SELECT reading a whole table.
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
    "usage: embedded_bench [--inserts N] [--rows N] [--rounds N] [--only plain|engine]\n"
    "\n"
    "Compares the embedded engine with plain SQLite, alternating the two over several rounds:\n"
    "  --inserts N   single-row INSERTs per round, in one transaction (default 100000)\n"
    "  --rows N      rows of the table each round reads with one SELECT (default 2000000)\n"
    "  --rounds N    rounds (default 7)\n"
    "  --only SIDE   run one side alone, for a profiler (no ratio is printed then)\n"
    "Prints the median time of each side (lowest-highest) and the cost ratio engine/SQLite\n"
    "(goal: inserts below 1.5, SELECT below 1.5).\n";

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
  double select(long expected) {
    const auto start = Clock::now();
    auto results = session_->execute("SELECT Id, Name, Size FROM Source");
    std::vector<tarn::runtime::Variant> row;
    long rows = 0;
    while (results->fetch(row)) ++rows;
    const double t = secondsSince(start);
    if (rows != expected) std::fprintf(stderr, "engine read %ld rows of %ld\n", rows, expected);
    return t;
  }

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
  double select(long expected) {
    const auto start = Clock::now();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, "SELECT Id, Name, Size FROM Source", -1, &st, nullptr);
    long rows = 0;
    long long sink = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      // What a caller of the layer gets too: the values, the text copied out.
      std::string name(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                       static_cast<std::size_t>(sqlite3_column_bytes(st, 1)));
      sink += sqlite3_column_int64(st, 0) + sqlite3_column_int64(st, 2) +
              static_cast<long long>(name.size());
      ++rows;
    }
    sqlite3_finalize(st);
    const double t = secondsSince(start);
    if (rows != expected || sink == -1)
      std::fprintf(stderr, "SQLite read %ld rows of %ld\n", rows, expected);
    return t;
  }

 private:
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::fprintf(stderr, "SQLite: %s\n", err ? err : "?");
      sqlite3_free(err);
      std::exit(1);
    }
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
  long inserts = 100000, rows = 2000000;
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
  if (inserts < 1 || rows < 1 || rounds < 1) {
    std::fprintf(stderr, "embedded_bench: --inserts, --rows and --rounds take at least 1\n");
    return 2;
  }
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarn-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string dir = pattern;

  PlainSide plain(dir + "/plain.db");
  EngineSide engine(dir + "/engine.db");
  std::printf("preparing %ld rows %s\n", rows,
              only.empty()      ? "on each side"
              : only == "plain" ? "for SQLite"
                                : "for the engine");
  std::fflush(stdout);
  if (only != "engine") plain.prepare(rows);
  if (only != "plain") engine.prepare(rows);

  std::vector<double> plainInserts, engineInserts, plainSelect, engineSelect;
  // A side left out runs nothing, and its times are dropped afterwards.
  auto side = [&](const char* name, auto&& run) {
    return [&, name, run]() mutable { return only.empty() || only == name ? run() : 0.0; };
  };
  alternate(rounds, plainInserts, engineInserts,
            side("plain", [&] { return plain.inserts(inserts); }),
            side("engine", [&] { return engine.inserts(inserts); }));
  alternate(rounds, plainSelect, engineSelect, side("plain", [&] { return plain.select(rows); }),
            side("engine", [&] { return engine.select(rows); }));
  std::filesystem::remove_all(dir);
  if (only == "engine") {
    plainInserts.clear();
    plainSelect.clear();
  } else if (only == "plain") {
    engineInserts.clear();
    engineSelect.clear();
  }

  char title[128];
  std::snprintf(title, sizeof title, "%ld single-row INSERTs in one transaction (%d rounds)",
                inserts, rounds);
  report(title, plainInserts, engineInserts, "1.50");
  std::snprintf(title, sizeof title, "SELECT of %ld rows (%d rounds)", rows, rounds);
  report(title, plainSelect, engineSelect, "1.50");
  return 0;
}
