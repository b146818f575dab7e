// tarn-sql against the sqlite3 shell on the same work, whole programs as a user runs them:
// reading a 1 000 000-row catalogue table to tab-separated text (against sqlite3 -csv) and to
// JSON (against sqlite3 -json) from the same file, and running a script of 100 000 INSERTs in
// one transaction (tarn-sql -f against sqlite3 < the same script) into a new file. The sides
// alternate over several rounds; printed are the median time of each side with its lowest and
// highest, the median speed ratio (sqlite3's time over tarn-sql's: 1.00 is as fast, the goal is
// at least 0.80) with its spread, and each side's peak memory.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "bench/spawn.h"

namespace {

using namespace tarn::bench;

constexpr const char* kHelp =
    "usage: tarn_sql_bench [--rows N] [--inserts N] [--rounds N] [--tarn-sql FILE] [--sqlite3 "
    "FILE]\n"
    "\n"
    "Compares tarn-sql with the sqlite3 shell, alternating the two over several rounds:\n"
    "  SELECT of --rows rows (default 1000000) to TSV against sqlite3 -csv, and to JSON\n"
    "  against sqlite3 -json, on the same embedded catalogue file;\n"
    "  a script of --inserts INSERTs (default 100000) in one transaction, tarn-sql -f against\n"
    "  sqlite3 < the same script, each into a new file.\n"
    "--rounds (default 7) is the number of runs of each side. tarn-sql is taken from bin/ of\n"
    "the build (beside this program's bench/), sqlite3 from PATH. Prints the median time of\n"
    "each side (lowest-highest), the speed ratio sqlite3 time / tarn-sql time (goal: at least\n"
    "0.80) and the peak memory of each side. Needs the sqlite3 package.\n";

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t lineCount(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::size_t n = 0;
  std::string line;
  while (std::getline(in, line)) ++n;
  return n;
}

// One catalogue row; `i` varies every column.
std::string rowValues(long i) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer,
                "(%ld, '\\\\FS%02ld\\DATA\\projects\\dir%ld', 'report_%ld.docx', 'docx', %ld, "
                "'2001-03-%02ld 14:05:09')",
                i % 50, i % 20, i % 300, i, i * 7919, i % 28 + 1);
  return buffer;
}

constexpr const char* kCreate =
    "CREATE TABLE FileSpec (PartitionId int NOT NULL, DirName varchar (255) NULL, FileName "
    "varchar (255) NULL, Extension varchar (20) NULL, Size bigint NULL, WriteTime datetime NULL)";

constexpr const char* kColumns = "(PartitionId, DirName, FileName, Extension, Size, WriteTime)";

struct Side {
  std::vector<double> times;
  long peakKb = 0;
};

class Bench {
 public:
  Bench(std::string dir, std::string tarnSql, std::string sqlite3)
      : dir_(std::move(dir)), tarnSql_(std::move(tarnSql)), sqlite3_(std::move(sqlite3)) {}

  // Runs and checks one command; the bench stops when a side fails.
  Run checked(const std::vector<std::string>& args, const std::string& input = "/dev/null",
              const std::string& output = "/dev/null") {
    const Run run = spawn(args, input, output, dir_ + "/stderr");
    if (run.status != 0) {
      std::fprintf(stderr, "tarn_sql_bench: %s failed (status %d): %s\n", args[0].c_str(),
                   run.status, readAll(dir_ + "/stderr").c_str());
      std::exit(1);
    }
    return run;
  }

  std::string embedded(const std::string& file, bool create = false) const {
    return "Provider=TarnEmbedded;Data Source=" + file + (create ? ";Create=True" : "");
  }

  // The SELECT file: `rows` rows, a 64th of them inserted and doubled six times by tarn-sql.
  void prepareSelect(long rows) {
    {
      std::ofstream out(dir_ + "/prepare.sql", std::ios::trunc);
      writePrepare(out, rows);
    }
    checked({tarnSql_, embedded(selectFile(), true), "-f", dir_ + "/prepare.sql"});
  }

  std::string selectFile() const { return dir_ + "/select.db"; }

  void prepareInserts(long inserts) {
    std::ofstream out(insertScript());
    out << kCreate << ";\nBEGIN TRANSACTION;\n";
    for (long i = 0; i < inserts; ++i)
      out << "INSERT INTO FileSpec " << kColumns << " VALUES " << rowValues(i) << ";\n";
    out << "COMMIT;\n";
  }
  std::string insertScript() const { return dir_ + "/inserts.sql"; }

  void compare(const char* title, int rounds, const std::vector<std::string>& tarnArgs,
               const std::vector<std::string>& sqliteArgs, const std::string& input,
               const std::string& freshFile = "") {
    Side tarn, shell;
    auto once = [&](Side& side, const std::vector<std::string>& args) {
      if (!freshFile.empty()) {
        std::filesystem::remove(freshFile);
        std::filesystem::remove(freshFile + "-wal");
        std::filesystem::remove(freshFile + "-shm");
      }
      const Run run = checked(args, input);
      side.peakKb = std::max(side.peakKb, run.peakKb);
      return run.seconds;
    };
    alternate(
        rounds, tarn.times, shell.times, [&] { return once(tarn, tarnArgs); },
        [&] { return once(shell, sqliteArgs); });
    std::printf("%s\n", title);
    std::printf("  tarn-sql %s s, peak %ld KB\n", shown(spreadOf(tarn.times), 3).c_str(),
                tarn.peakKb);
    std::printf("  sqlite3  %s s, peak %ld KB\n", shown(spreadOf(shell.times), 3).c_str(),
                shell.peakKb);
    std::printf("  speed ratio sqlite3/tarn-sql %s (goal at least 0.80)\n",
                shown(spreadOf(ratios(shell.times, tarn.times)), 2).c_str());
    std::fflush(stdout);
  }

 private:
  // INSERTs of the seed rows, then six doublings of the table (64 times the seed), then the rows
  // that do not make a whole 64th. Written as it is made: this program stays small, as its size
  // counts towards the peak memory of the programs it starts.
  static void writePrepare(std::ostream& out, long rows) {
    out << kCreate << "\nGO\nBEGIN TRANSACTION\n";
    const long seed = rows / 64;
    for (long i = 0; i < seed; ++i)
      out << "INSERT INTO FileSpec " << kColumns << " VALUES " << rowValues(i) << "\n";
    out << "COMMIT\nGO\n";
    for (int k = 1; k <= 6; ++k)
      out << "INSERT INTO FileSpec SELECT PartitionId, DirName, FileName, Extension, Size + "
          << k * 1000003L << ", WriteTime FROM FileSpec\nGO\n";
    out << "BEGIN TRANSACTION\n";
    for (long i = seed * 64; i < rows; ++i)
      out << "INSERT INTO FileSpec " << kColumns << " VALUES " << rowValues(i) << "\n";
    out << "COMMIT\nGO\n";
  }

  std::string dir_, tarnSql_, sqlite3_;
};

std::string besideBench(const std::string& relative) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return relative;
  return (self.parent_path().parent_path() / relative).string();
}

}  // namespace

int main(int argc, char** argv) {
  long rows = 1000000, inserts = 100000;
  int rounds = 7;
  std::string tarnSql = besideBench("bin/tarn-sql"), sqlite3 = "sqlite3";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--rows" && hasValue) {
      rows = std::atol(argv[++i]);
    } else if (a == "--inserts" && hasValue) {
      inserts = std::atol(argv[++i]);
    } else if (a == "--rounds" && hasValue) {
      rounds = std::atoi(argv[++i]);
    } else if (a == "--tarn-sql" && hasValue) {
      tarnSql = argv[++i];
    } else if (a == "--sqlite3" && hasValue) {
      sqlite3 = argv[++i];
    } else {
      std::fprintf(stderr, "tarn_sql_bench: unknown argument %s\n%s", a.c_str(), kHelp);
      return 2;
    }
  }
  if (rows < 64 || inserts < 1 || rounds < 1) {
    std::fprintf(stderr, "tarn_sql_bench: --rows takes at least 64, --inserts and --rounds 1\n");
    return 2;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarn-sql-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string dir = pattern;

  Bench bench(dir, tarnSql, sqlite3);
  std::printf("preparing %ld rows and a script of %ld INSERTs in %s\n", rows, inserts, dir.c_str());
  std::fflush(stdout);
  bench.prepareSelect(rows);
  bench.prepareInserts(inserts);

  const std::string db = bench.selectFile();
  const std::string cs = bench.embedded(db);
  const std::string query = "SELECT * FROM FileSpec";
  // Both sides read every row: tarn-sql a header and a line a row, sqlite3 -csv a line a row.
  bench.checked({tarnSql, cs, query}, "/dev/null", dir + "/out.tsv");
  bench.checked({sqlite3, "-csv", db, query}, "/dev/null", dir + "/out.csv");
  const std::size_t tsvLines = lineCount(dir + "/out.tsv"), csvLines = lineCount(dir + "/out.csv");
  std::filesystem::remove(dir + "/out.tsv");
  std::filesystem::remove(dir + "/out.csv");
  if (tsvLines != static_cast<std::size_t>(rows) + 1 ||
      csvLines != static_cast<std::size_t>(rows)) {
    std::fprintf(stderr, "tarn_sql_bench: expected %ld rows, read %zu and %zu lines\n", rows,
                 tsvLines, csvLines);
    return 1;
  }

  const std::string fresh = dir + "/inserts.db";
  char title[128];
  std::snprintf(title, sizeof title, "SELECT of %ld rows to TSV, against sqlite3 -csv (%d rounds)",
                rows, rounds);
  bench.compare(title, rounds, {tarnSql, cs, query}, {sqlite3, "-csv", db, query}, "/dev/null");
  std::snprintf(title, sizeof title,
                "SELECT of %ld rows to JSON, against sqlite3 -json (%d rounds)", rows, rounds);
  bench.compare(title, rounds, {tarnSql, "--json", cs, query}, {sqlite3, "-json", db, query},
                "/dev/null");
  std::snprintf(title, sizeof title,
                "%ld INSERTs in one transaction, tarn-sql -f against sqlite3 < (%d rounds)",
                inserts, rounds);
  bench.compare(title, rounds, {tarnSql, bench.embedded(fresh, true), "-f", bench.insertScript()},
                {sqlite3, fresh}, bench.insertScript(), fresh);
  std::filesystem::remove_all(dir);
  return 0;
}
