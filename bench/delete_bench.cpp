// The removals of a delete pass against `rm -r` on the same tree: a file at a time
// (FileOperations::deleteFile, a lookup of the folder for each) and in a row
// (FileOperations::deleteFiles, one lookup of a folder for the run of names in it).
//
//   delete_bench [--files N] [--folders F] [--size BYTES] [--rounds R] [--work DIR]
//       lays out N files of BYTES (default 20000 of 4096) in F folders (default 20) below DIR
//       (default: a new folder under $TMPDIR, /tmp else), removes them each way, R rounds
//       (default 5) alternating the order, and prints the median time of each way with its
//       spread and the ratio to rm -r (above 1.0: faster than rm -r).
//   delete_bench --make DIR [--files N] [--folders F] [--size BYTES]
//   delete_bench --remove DIR --side one|row
//       only lays the tree out, or only removes it one of the two ways: for a count of the calls
//       each way makes (strace -c on the second).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "common/runtime/error.h"
#include "platform/filesystem.h"

namespace {

using namespace tarn;
using tarn::bench::Clock;

struct Options {
  long files = 20000, folders = 20, size = 4096, rounds = 5;
  std::string work, make, remove, side;
};

[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr,
               "delete_bench: %s\n"
               "usage: delete_bench [--files N] [--folders F] [--size BYTES] [--rounds R] "
               "[--work DIR]\n"
               "       delete_bench --make DIR [--files N] [--folders F] [--size BYTES]\n"
               "       delete_bench --remove DIR --side one|row\n",
               message);
  std::exit(2);
}

long number(const char* text, const char* option) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value <= 0)
    usage((std::string(option) + " takes a count above 0").c_str());
  return value;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::printf(
          "delete_bench: removals one at a time and in a row against rm -r\n"
          "  --files N --folders F --size BYTES   the tree (default 20000 files of 4096 bytes "
          "in 20 folders)\n"
          "  --rounds R                           rounds of each way (default 5)\n"
          "  --work DIR                           where the trees are made\n"
          "  --make DIR, --remove DIR --side one|row   one step alone, for strace -c\n");
      std::exit(0);
    }
    if (i + 1 >= argc) usage(("missing the value of " + arg).c_str());
    const char* value = argv[++i];
    if (arg == "--files")
      o.files = number(value, "--files");
    else if (arg == "--folders")
      o.folders = number(value, "--folders");
    else if (arg == "--size")
      o.size = number(value, "--size");
    else if (arg == "--rounds")
      o.rounds = number(value, "--rounds");
    else if (arg == "--work")
      o.work = value;
    else if (arg == "--make")
      o.make = value;
    else if (arg == "--remove")
      o.remove = value;
    else if (arg == "--side")
      o.side = value;
    else
      usage(("unknown option " + arg).c_str());
  }
  if (!o.remove.empty() && o.side != "one" && o.side != "row") usage("--side is one or row");
  if (o.folders > o.files) o.folders = o.files;
  return o;
}

// The tree below DIR/unc/FS01/DATA, and the catalogue names of its files in DIR/names.
void makeTree(const std::string& top, const Options& o) {
  const std::string share = top + "/unc/FS01/DATA";
  std::filesystem::remove_all(top + "/unc");
  std::filesystem::create_directories(top);
  const std::string data(static_cast<std::size_t>(o.size), 'x');
  std::ofstream names(top + "/names", std::ios::trunc);
  for (long d = 0; d < o.folders; ++d)
    std::filesystem::create_directories(share + "/dir" + std::to_string(d));
  // Folder by folder, as a list made from a catalogue query names them.
  for (long d = 0; d < o.folders; ++d) {
    for (long f = d; f < o.files; f += o.folders) {
      const std::string below = "dir" + std::to_string(d) + "/file" + std::to_string(f) + ".dat";
      std::ofstream(share + "/" + below, std::ios::binary) << data;
      names << "\\\\FS01\\DATA\\dir" << d << "\\file" << f << ".dat\n";
    }
  }
  if (!names) usage(("cannot write the tree below " + top).c_str());
}

std::vector<std::string> readNames(const std::string& top) {
  std::ifstream in(top + "/names");
  if (!in) usage(("no tree made below " + top).c_str());
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) names.push_back(line);
  return names;
}

// Removes the tree's files one way; the number that failed.
long removeTree(const std::string& top, const std::string& side) {
  const auto names = readNames(top);
  platform::FileOperations files(platform::linuxFileSystem(),
                                 platform::PathRoots{top + "/unc", top + "/drives"});
  long failed = 0;
  if (side == "one") {
    for (const auto& name : names) {
      try {
        files.deleteFile(name);
      } catch (const runtime::RuntimeError&) {
        ++failed;
      }
    }
  } else {
    std::vector<std::uint64_t> sizes;
    files.deleteFiles(names, sizes, [&](std::size_t, const runtime::RuntimeError* e) {
      if (e != nullptr) ++failed;
      return true;
    });
  }
  return failed;
}

double timed(const std::string& top, const Options& o, const std::string& side) {
  makeTree(top, o);
  ::sync();
  const auto start = Clock::now();
  if (side == "rm") {
    const std::string command = "rm -r '" + top + "/unc/FS01/DATA'";
    if (std::system(command.c_str()) != 0) usage("rm -r failed");
  } else if (const long failed = removeTree(top, side)) {
    std::fprintf(stderr, "delete_bench: %ld removals failed\n", failed);
    std::exit(1);
  }
  return bench::secondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  if (!o.make.empty()) {
    makeTree(o.make, o);
    return 0;
  }
  if (!o.remove.empty()) {
    const long failed = removeTree(o.remove, o.side);
    if (failed) std::fprintf(stderr, "delete_bench: %ld removals failed\n", failed);
    return failed ? 1 : 0;
  }
  std::string top = o.work;
  bool made = false;
  if (top.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/delete-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) usage("cannot make a work folder");
    top = pattern;
    made = true;
  }
  std::vector<double> one, row, rm;
  for (long r = 0; r < o.rounds; ++r) {
    // Each way first in turn.
    const char* order[3][3] = {{"one", "row", "rm"}, {"row", "rm", "one"}, {"rm", "one", "row"}};
    for (const char* side : order[r % 3]) {
      const double t = timed(top, o, side);
      (std::strcmp(side, "one") == 0 ? one : std::strcmp(side, "row") == 0 ? row : rm).push_back(t);
    }
  }
  std::printf("%ld files of %ld bytes in %ld folders, %ld rounds (median (lowest-highest) s)\n",
              o.files, o.size, o.folders, o.rounds);
  const auto rmSpread = bench::spreadOf(rm);
  std::printf("  rm -r               %s\n", bench::shown(rmSpread, 3).c_str());
  for (const auto& [label, times] :
       {std::pair{"one at a time", &one}, std::pair{"in a row", &row}}) {
    const auto spread = bench::spreadOf(*times);
    std::printf("  %-19s %s   rm -r / this %.2f\n", label, bench::shown(spread, 3).c_str(),
                rmSpread.median / spread.median);
  }
  if (made) std::filesystem::remove_all(top);
  return 0;
}
