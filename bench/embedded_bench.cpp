// How much the T-SQL compatibility layer costs: single-row inserts (100 000 by default) and one
// SELECT of all of them through the embedded engine and through plain SQLite on the same kind of
// file. The two sides alternate over several rounds (3 by default) on fresh files; each round
// prints both times and their ratio, the end the median ratio and the spread (the layer should
// stay below 1.5 times SQLite alone).
// Usage: embedded_bench [rows [rounds]]   or   embedded_bench ROWS plain|engine (one side, for
// profiling)
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  std::string only =
      argc > 2 && !std::isdigit(static_cast<unsigned char>(argv[2][0])) ? argv[2] : "";
  int rounds = argc > 2 && only.empty() ? std::atoi(argv[2]) : 3;
  if (n <= 0 || rounds <= 0 || (!only.empty() && only != "plain" && only != "engine")) {
    std::fprintf(stderr,
                 "usage: embedded_bench [rows [rounds]] | embedded_bench ROWS plain|engine\n");
    return 2;
  }
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarn-bench-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return 1;
  std::string dir = buf.data();

  if (!only.empty()) rounds = 1;
  std::vector<double> inserts, selects;
  bool complete = true;
  for (int r = 0; r < rounds; ++r) {
    std::string round = dir + "/" + std::to_string(r);
    std::filesystem::create_directory(round);
    Times plain = only == "engine" ? Times{1, 1, n} : viaSqlite(round + "/plain.db", n);
    Times engine = only == "plain" ? Times{1, 1, n} : viaEngine(round + "/engine.db", n);
    std::filesystem::remove_all(round);
    complete = complete && engine.rows == n && plain.rows == n;
    inserts.push_back(engine.insert / plain.insert);
    selects.push_back(engine.select / plain.select);
    std::printf(
        "round %d: %d single-row inserts: SQLite %.3f s, engine %.3f s, ratio %.2f; "
        "SELECT of %lld/%lld rows: SQLite %.4f s, engine %.4f s, ratio %.2f\n",
        r + 1, n, plain.insert, engine.insert, inserts.back(), plain.rows, engine.rows,
        plain.select, engine.select, selects.back());
  }
  std::filesystem::remove_all(dir);
  auto range = [](const std::vector<double>& v) {
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return std::pair{*lo, *hi};
  };
  auto [il, ih] = range(inserts);
  auto [sl, sh] = range(selects);
  std::printf(
      "median of %d rounds: inserts ratio %.2f (%.2f-%.2f), select ratio %.2f (%.2f-%.2f) "
      "(goal below 1.50)\n",
      rounds, median(inserts), il, ih, median(selects), sl, sh);
  return complete ? 0 : 1;
}
