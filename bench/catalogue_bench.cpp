// tarn-find, tarn-du and tarn-policy explain on a generated catalogue of --files files (default
// 1 000 000): an owner-and-size query, a path-glob query and every file, each through tarn-find
// against the sqlite3 shell running the very SQLite statement the embedded engine runs for it
// (the engine's functions and collations loaded as an extension), on the same file; then
// tarn-du of the whole tree and of one server from the folder roll-up, and the preview of a
// policy of three criteria. The sides alternate over several rounds; printed are each side's
// median time (lowest-highest), the cost ratio (tarn-find's time over sqlite3's: the engine's own
// cost plus tarn-find's output; goal at most 1.25) and the peak memory of each program.
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "bench/spawn.h"
#include "common/ado/embedded_provider.h"
#include "tools/tarn-find/find_request.h"

namespace {

using namespace tarn::bench;

constexpr const char* kHelp =
    "usage: catalogue_bench [--files N] [--rounds N] [--keep DIR] [--reuse DIR]\n"
    "\n"
    "Generates a catalogue of --files files (default 1000000) on 20 servers of two drives, then\n"
    "times, alternating the two sides over --rounds rounds (default 5):\n"
    "  tarn-find -owner user42 -size +40M, tarn-find -path '\\\\FS03\\D$\\projects\\*\\src\\*'\n"
    "  tarn-find -path '*\\src\\m7\\*' and tarn-find of every file, each against sqlite3\n"
    "  running the engine's statement for it;\n"
    "  tarn-du of the whole tree and of \\\\FS03 (after tarn-du --refresh, timed once);\n"
    "  tarn-policy explain of a policy of three criteria.\n"
    "--keep DIR makes the catalogue in DIR and leaves it there; --reuse DIR times the one a\n"
    "--keep left. The programs come from bin/ of the build, sqlite3 from PATH.\n";

std::string besideBench(const std::string& relative) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return relative;
  return (self.parent_path().parent_path() / relative).string();
}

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

// The SQLite text of every statement the engine runs in this process, as SQLite runs it.
std::vector<std::string>* captured = nullptr;

int traced(unsigned, void*, void* statement, void*) {
  if (captured) {
    char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
    if (sql) captured->push_back(sql);
    sqlite3_free(sql);
  }
  return 0;
}

int traceEveryConnection(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, traced, nullptr);
  return SQLITE_OK;
}

class Bench {
 public:
  Bench(std::string dir) : dir_(std::move(dir)) {}

  Run checked(const std::vector<std::string>& args, const std::string& input = "/dev/null",
              const std::string& output = "/dev/null") {
    const Run run = spawn(args, input, output, dir_ + "/stderr");
    if (run.status != 0) {
      std::fprintf(stderr, "catalogue_bench: %s failed (status %d): %s\n", args[0].c_str(),
                   run.status, readAll(dir_ + "/stderr").c_str());
      std::exit(1);
    }
    return run;
  }

  std::string db() const { return dir_ + "/catalogue.db"; }
  std::string dsn() const { return "Provider=TarnEmbedded;Data Source=" + db(); }
  std::vector<std::string> sqlite3() const {
    return {"sqlite3", "-cmd", ".load " + besideBench("bench/tarn_functions_ext"), db()};
  }

  void generate(long files) {
    const std::string script = std::string(TARN_BENCH_SOURCE_DIR) + "/catalogue/catalogue.sql";
    checked({besideBench("bin/tarn-sql"), dsn() + ";Create=True", "-f", script});
    // Filled by SQLite itself, in the engine's storage forms (char(16) padded, dates as
    // yyyy-mm-dd hh:mm:ss.000), with the engine's collations loaded for the indexes.
    std::ofstream out(dir_ + "/fill.sql");
    out << "INSERT INTO PartitionGroup (PartitionGroupId, PartitionGroupName, LastJobStartTime, "
           "LastJobStopTime) VALUES (x'01', 'Bench', '1900-01-01 00:00:00.000', "
           "'1900-01-01 00:00:00.000');\n"
           "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < 39)\n"
           "INSERT INTO Partition (PartitionGroupId, ComputerName, PartitionName, Deleted)\n"
           "  SELECT x'01', printf('%-16s', printf('FS%02d', i / 2)), CASE i % 2 WHEN 0 THEN "
           "'D:' ELSE 'E:' END, 0 FROM s;\n"
           "BEGIN;\n"
           "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < "
        << files - 1
        << ")\n"
           "INSERT INTO FileSpec (PartitionId, DirName, FileName, Extension, Size, Owner, "
           "OwnerDomain, CreationTime, AccessTime, WriteTime)\n"
           "  SELECT 1 + i % 40,\n"
           "    CASE i % 3 WHEN 0 THEN printf('\\users\\u%d\\docs\\%d\\', i % 2000, 2015 + i % 10)\n"
           "               WHEN 1 THEN printf('\\projects\\p%d\\src\\m%d\\', i % 500, i % 20)\n"
           "               ELSE printf('\\shared\\t%d\\', i % 1000) END,\n"
           "    'f' || i,\n"
           "    CASE i % 8 WHEN 0 THEN '.docx' WHEN 1 THEN '.xlsx' WHEN 2 THEN '.pdf' WHEN 3 THEN "
           "'.log' WHEN 4 THEN '.tmp' WHEN 5 THEN '.cpp' WHEN 6 THEN '.mp4' ELSE NULL END,\n"
           "    (i * 7919) % 50000000, 'user' || ((i / 7) % 200), 'CORP',\n"
           "    strftime('%Y-%m-%d %H:%M:%S.000', 1420070400 + (i * 2654435761) % 315360000 - "
           "86400 * 30, 'unixepoch'),\n"
           "    strftime('%Y-%m-%d %H:%M:%S.000', 1420070400 + (i * 2654435761) % 315360000 + "
           "86400 * 30, 'unixepoch'),\n"
           "    strftime('%Y-%m-%d %H:%M:%S.000', 1420070400 + (i * 2654435761) % 315360000, "
           "'unixepoch')\n"
           "  FROM s;\n"
           "COMMIT;\n"
           "ANALYZE;\n";
    out.close();
    auto args = sqlite3();
    checked(args, dir_ + "/fill.sql");
  }

  // The SQLite statement the engine runs for tarn-find `args`.
  std::string engineStatement(const std::vector<std::string>& args) {
    const auto request = tarn::tools::find::parseFindRequest(args, tarn::runtime::Date{47000});
    std::vector<std::string> texts;
    captured = &texts;
    {
      auto session =
          tarn::ado::embedded::openDatabase(db(), tarn::ado::embedded::OpenMode::Existing);
      auto results = session->execute(tarn::tools::find::findStatement(request));
      std::vector<tarn::runtime::Variant> row;
      results->fetch(row);
    }
    captured = nullptr;
    std::string longest;
    for (const auto& t : texts)
      if (t.find("FileSpec") != std::string::npos && t.size() > longest.size()) longest = t;
    return longest;
  }

  void compareFind(const char* title, int rounds, const std::vector<std::string>& findArgs) {
    std::vector<std::string> ours = {besideBench("bin/tarn-find"), "--dsn", dsn()};
    ours.insert(ours.end(), findArgs.begin(), findArgs.end());
    std::vector<std::string> theirs = sqlite3();
    theirs.push_back(engineStatement(findArgs));
    const Run a = checked(ours, "/dev/null", dir_ + "/ours.txt");
    const Run b = checked(theirs, "/dev/null", dir_ + "/theirs.txt");
    const std::size_t lines = lineCount(dir_ + "/ours.txt");
    if (lines != lineCount(dir_ + "/theirs.txt")) {
      std::fprintf(stderr, "catalogue_bench: %s: %zu lines against %zu\n", title, lines,
                   lineCount(dir_ + "/theirs.txt"));
      std::exit(1);
    }
    std::vector<double> t1, t2;
    long peak1 = a.peakKb, peak2 = b.peakKb;
    alternate(
        rounds, t1, t2,
        [&] {
          const Run r = checked(ours, "/dev/null", dir_ + "/ours.txt");
          peak1 = std::max(peak1, r.peakKb);
          return r.seconds;
        },
        [&] {
          const Run r = checked(theirs, "/dev/null", dir_ + "/theirs.txt");
          peak2 = std::max(peak2, r.peakKb);
          return r.seconds;
        });
    std::printf("%s: %zu files\n", title, lines);
    std::printf("  tarn-find %s s, peak %ld KB\n", shown(spreadOf(t1), 3).c_str(), peak1);
    std::printf("  sqlite3   %s s, peak %ld KB\n", shown(spreadOf(t2), 3).c_str(), peak2);
    std::printf("  cost ratio tarn-find/sqlite3 %s (goal at most 1.25)\n",
                shown(spreadOf(ratios(t1, t2)), 2).c_str());
    std::fflush(stdout);
  }

  void timeAlone(const char* title, int rounds, const std::vector<std::string>& args,
                 const char* goal) {
    std::vector<double> times;
    long peak = 0;
    std::size_t lines = 0;
    for (int r = 0; r < rounds; ++r) {
      const Run run = checked(args, "/dev/null", dir_ + "/alone.txt");
      times.push_back(run.seconds);
      peak = std::max(peak, run.peakKb);
      lines = lineCount(dir_ + "/alone.txt");
    }
    std::printf("%s: %zu lines\n  %s s, peak %ld KB (%s)\n", title, lines,
                shown(spreadOf(times), 3).c_str(), peak, goal);
    std::fflush(stdout);
  }

 private:
  std::string dir_;
};

}  // namespace

int main(int argc, char** argv) {
  long files = 1000000;
  int rounds = 5;
  std::string keep, reuse;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--files" && hasValue) {
      files = std::atol(argv[++i]);
    } else if (a == "--rounds" && hasValue) {
      rounds = std::atoi(argv[++i]);
    } else if (a == "--keep" && hasValue) {
      keep = argv[++i];
    } else if (a == "--reuse" && hasValue) {
      reuse = argv[++i];
    } else {
      std::fprintf(stderr, "catalogue_bench: unknown argument %s\n%s", a.c_str(), kHelp);
      return 2;
    }
  }
  if (files < 1000 || rounds < 1) {
    std::fprintf(stderr, "catalogue_bench: --files takes at least 1000, --rounds 1\n");
    return 2;
  }
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceEveryConnection));
  std::string dir = !reuse.empty() ? reuse : keep;
  if (dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/catalogue-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    dir = pattern;
  } else {
    std::filesystem::create_directories(dir);
  }
  Bench bench(dir);
  if (reuse.empty()) {
    std::printf("generating %ld files in %s\n", files, dir.c_str());
    std::fflush(stdout);
    const auto start = Clock::now();
    bench.generate(files);
    std::printf("  %.1f s\n", secondsSince(start));
  }
  bench.compareFind("owner and size: -owner user42 -size +40M", rounds,
                    {"-owner", "user42", "-size", "+40M"});
  bench.compareFind("path glob: -path '\\\\FS03\\D$\\projects\\*\\src\\*'", rounds,
                    {"-path", "\\\\FS03\\D$\\projects\\*\\src\\*"});
  bench.compareFind("path glob without a server: -path '*\\src\\m7\\*'", rounds,
                    {"-path", "*\\src\\m7\\*"});
  bench.compareFind("every file", rounds, {});

  const std::string du = besideBench("bin/tarn-du");
  bench.timeAlone("tarn-du --refresh (the roll-up built from the catalogue)", 1,
                  {du, "--dsn", bench.dsn(), "--refresh"}, "once");
  bench.timeAlone("tarn-du, the whole tree", rounds, {du, "--dsn", bench.dsn()}, "goal under 1 s");
  bench.timeAlone("tarn-du \\\\FS03", rounds, {du, "--dsn", bench.dsn(), "\\\\FS03"},
                  "goal under 1 s");
  bench.timeAlone("tarn-du --by owner --top 10", rounds,
                  {du, "--dsn", bench.dsn(), "--by", "owner", "--top", "10"}, "no roll-up");

  const std::string policy = besideBench("bin/tarn-policy");
  bench.checked({policy, "--dsn", bench.dsn(), "save", "Bench", "--destination", "E:\\Archive",
                 "--criterion", "File Extension", "=", "log", "--criterion", "Size", ">=", "10",
                 "--criterion", "Owner", "LIKE", "user1%"});
  bench.timeAlone("tarn-policy explain, three criteria", rounds,
                  {policy, "--dsn", bench.dsn(), "explain", "Bench"}, "goal under 2 s");
  if (keep.empty() && reuse.empty()) std::filesystem::remove_all(dir);
  return 0;
}
