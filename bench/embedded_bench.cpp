// How much the T-SQL compatibility layer costs: 100 000 single-row inserts and one 100 000-row
// SELECT through the embedded engine and through plain SQLite on the same kind of file, in one
// run. Prints both times and their ratio (the layer should stay below 1.5 times SQLite alone).
// Usage: embedded_bench [rows [plain|engine]]
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ado/embedded/embedded_provider.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

std::string insertText(int i) {
  return "INSERT INTO Bench (Id, Name, Size) VALUES (" + std::to_string(i) + ", 'file_" +
         std::to_string(i) + ".txt', " + std::to_string(i * 10LL) + ")";
}

struct Times {
  double insert = 0, select = 0;
  long long rows = 0;
};

Times viaEngine(const std::string& file, int n) {
  auto session = tarn::ado::embedded::openDatabase(file, tarn::ado::embedded::OpenMode::Create);
  session->execute(
      "CREATE TABLE Bench ([Id] int NOT NULL, [Name] varchar (64) NULL, [Size] bigint NULL)");
  Times t;
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) session->execute(insertText(i));
  t.insert = seconds(start);
  start = Clock::now();
  auto results = session->execute("SELECT Id, Name, Size FROM Bench");
  std::vector<tarn::runtime::Variant> row;
  while (results->fetch(row)) ++t.rows;
  t.select = seconds(start);
  return t;
}

Times viaSqlite(const std::string& file, int n) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_busy_timeout(db, 30000);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE Bench (Id INTEGER NOT NULL, Name TEXT, Size INTEGER)", nullptr,
               nullptr, nullptr);
  Times t;
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    std::string sql = insertText(i);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
    sqlite3_step(st);
    sqlite3_finalize(st);
  }
  t.insert = seconds(start);
  start = Clock::now();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT Id, Name, Size FROM Bench", -1, &st, nullptr);
  long long sink = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string name(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                     static_cast<std::size_t>(sqlite3_column_bytes(st, 1)));
    sink += sqlite3_column_int64(st, 0) + sqlite3_column_int64(st, 2) +
            static_cast<long long>(name.size());
    ++t.rows;
  }
  sqlite3_finalize(st);
  t.select = seconds(start);
  sqlite3_close(db);
  if (sink == -1) std::puts("");
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarn-bench-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return 1;
  std::string dir = buf.data();

  std::string only = argc > 2 ? argv[2] : "";  // "plain" or "engine": one side alone, for profiling
  Times plain = only == "engine" ? Times{1, 1, n} : viaSqlite(dir + "/plain.db", n);
  Times engine = only == "plain" ? Times{1, 1, n} : viaEngine(dir + "/engine.db", n);
  std::filesystem::remove_all(dir);

  std::printf("%d single-row inserts: SQLite %.3f s, engine %.3f s, ratio %.2f\n", n, plain.insert,
              engine.insert, engine.insert / plain.insert);
  std::printf("SELECT of %lld/%lld rows: SQLite %.4f s, engine %.4f s, ratio %.2f\n", plain.rows,
              engine.rows, plain.select, engine.select, engine.select / plain.select);
  double ratio = (engine.insert + engine.select) / (plain.insert + plain.select);
  std::printf("overall ratio %.2f (goal below 1.50)\n", ratio);
  return engine.rows == n && plain.rows == n ? 0 : 1;
}
