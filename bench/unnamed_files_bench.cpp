// What a copy's name costs: N files of 4 KiB written into one folder as a batch of copies does
// it, once through hidden named temporaries renamed to their names and once as unnamed files
// (O_TMPFILE) linked under their names. Each batch is then made durable the same way on both
// sides: one sync of the file system for the data, the renames or the links, one sync of the
// folder. The two sides alternate over several rounds, each round in a fresh folder (removed
// afterwards, outside the timing, after a sync so that neither side pays for the other's
// writes); printed are the median microseconds per file (lowest-highest), split into the
// writing of the files and the batch's commit. Run with --help for the options.
#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "platform/filesystem.h"
#include "platform/temporary_names.h"

namespace {

using namespace tarn::bench;
using tarn::platform::FileSystem;
using tarn::platform::FsPath;
using tarn::platform::WritableFile;

constexpr const char* kHelp =
    "usage: unnamed_files_bench [--files N] [--rounds N] [--batch N] [--in DIR]...\n"
    "\n"
    "Named temporaries renamed against unnamed files linked, for a batch of small copies:\n"
    "  --files N    files of 4 KiB a round (default 20000)\n"
    "  --rounds N   rounds of each side (default 5)\n"
    "  --batch N    files made durable together (default: all of them, or half the descriptors\n"
    "               this process may open, whichever is fewer: an unnamed file stays open\n"
    "               until it is linked)\n"
    "  --in DIR     a folder to work in, on the file system to measure; may be given more than\n"
    "               once (default: the current folder and /dev/shm)\n"
    "Prints, for each folder, the median microseconds per file of each side (lowest-highest):\n"
    "the whole, the writing of the files and the commit (sync, names, folder sync).\n";

struct Times {
  std::vector<double> whole, write, commit;
};

struct Options {
  long files = 20000;
  int rounds = 5;
  long batch = 0;
  std::vector<std::string> folders;
};

const std::string kData(4096, 'b');

std::string fileName(long i) { return "file-" + std::to_string(i) + ".dat"; }

// One batch of the named way: each copy to a hidden temporary, closed once written; then one
// sync, the renames in the folder (looked up once for the run) and one sync of the folder.
void namedBatch(FileSystem& fs, const FsPath& folder, long from, long to, double& write,
                double& commit) {
  auto start = Clock::now();
  std::vector<FileSystem::RenameStep> renames;
  renames.reserve(static_cast<std::size_t>(to - from));
  for (long i = from; i < to; ++i) {
    const std::string name = fileName(i);
    const FsPath temporary = folder.child(tarn::platform::detail::newTemporaryName(name));
    auto out = fs.createNew(temporary, 0600);
    out->write(kData);
    out->close();
    renames.push_back({temporary, folder.child(name)});
  }
  write += secondsSince(start);
  start = Clock::now();
  if (!fs.syncFileSystem(folder)) throw std::runtime_error("no syncfs");
  fs.renameEach(renames, [](std::size_t, const tarn::runtime::RuntimeError* failure) {
    if (failure != nullptr) throw *failure;
    return true;
  });
  fs.syncDirectory(folder);
  commit += secondsSince(start);
  for (const auto& step : renames) tarn::platform::detail::releaseTemporaryName(step.from.name());
}

// One batch of the unnamed way: each copy to an unnamed file kept open; then one sync, the
// links and one sync of the folder.
void unnamedBatch(FileSystem& fs, const FsPath& folder, long from, long to, double& write,
                  double& commit) {
  auto start = Clock::now();
  std::vector<std::unique_ptr<WritableFile>> files;
  files.reserve(static_cast<std::size_t>(to - from));
  for (long i = from; i < to; ++i) {
    auto out = fs.createUnnamed(folder, 0600);
    if (out == nullptr) throw std::runtime_error("no unnamed files on this file system");
    out->write(kData);
    files.push_back(std::move(out));
  }
  write += secondsSince(start);
  start = Clock::now();
  if (!fs.syncFileSystem(folder)) throw std::runtime_error("no syncfs");
  for (long i = from; i < to; ++i) {
    auto& out = files[static_cast<std::size_t>(i - from)];
    fs.linkUnnamed(*out, folder.child(fileName(i)));
    out->close();
  }
  fs.syncDirectory(folder);
  commit += secondsSince(start);
}

// One round of one side in a fresh folder below `top`: the time per file of the whole, the
// writing and the commit, in microseconds.
template <class Batch>
void round(const std::string& top, const char* side, int number, const Options& options,
           Batch batch, Times& times) {
  const std::string folder = top + "/" + side + "-" + std::to_string(number);
  std::filesystem::create_directory(folder);
  auto& fs = *tarn::platform::linuxFileSystem();
  double write = 0, commit = 0;
  for (long from = 0; from < options.files; from += options.batch)
    batch(fs, FsPath(folder), from, std::min(options.files, from + options.batch), write, commit);
  const double perFile = 1e6 / static_cast<double>(options.files);
  times.whole.push_back((write + commit) * perFile);
  times.write.push_back(write * perFile);
  times.commit.push_back(commit * perFile);
  if (static_cast<long>(std::distance(std::filesystem::directory_iterator(folder),
                                      std::filesystem::directory_iterator())) != options.files)
    throw std::runtime_error(std::string(side) + ": not every file has its name");
  std::filesystem::remove_all(folder);
  fs.syncFileSystem(FsPath(top));
}

std::string fileSystemOf(const std::string& folder) {
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0) return "?";
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    default: {
      char hex[32];
      std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(fs.f_type));
      return hex;
    }
  }
}

int measure(const std::string& in, const Options& options) {
  const std::string top = in + "/unnamed-bench-" + std::to_string(::getpid());
  std::filesystem::create_directory(top);
  Times named, unnamed;
  try {
    for (int r = 0; r < options.rounds; ++r) {
      // Alternating which side goes first, so that a machine busy meanwhile slows both alike.
      if (r % 2 == 0) {
        round(top, "named", r, options, namedBatch, named);
        round(top, "unnamed", r, options, unnamedBatch, unnamed);
      } else {
        round(top, "unnamed", r, options, unnamedBatch, unnamed);
        round(top, "named", r, options, namedBatch, named);
      }
    }
  } catch (const std::exception& e) {
    std::filesystem::remove_all(top);
    std::fprintf(stderr, "unnamed_files_bench: %s: %s\n", in.c_str(), e.what());
    return 1;
  }
  std::filesystem::remove_all(top);
  std::printf("%s (%s), %ld files of 4 KiB in batches of %ld, %d rounds, us a file:\n",
              in.c_str(), fileSystemOf(in).c_str(), options.files, options.batch, options.rounds);
  auto line = [](const char* side, const Times& t) {
    std::printf("  %-22s whole %s  write %s  commit %s\n", side,
                shown(spreadOf(t.whole), 1).c_str(), shown(spreadOf(t.write), 1).c_str(),
                shown(spreadOf(t.commit), 1).c_str());
  };
  line("named + rename", named);
  line("unnamed + link", unnamed);
  std::printf("  unnamed / named (whole): %s\n",
              shown(spreadOf(ratios(unnamed.whole, named.whole)), 2).c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "unnamed_files_bench: %s needs a value\n%s", arg.c_str(), kHelp);
        std::exit(2);
      }
      return argv[++i];
    };
    auto number = [&](long least) {
      const std::string text = value();
      char* end = nullptr;
      const long n = std::strtol(text.c_str(), &end, 10);
      if (end == text.c_str() || *end != '\0' || n < least) {
        std::fprintf(stderr, "unnamed_files_bench: %s wants a number of at least %ld, not '%s'\n",
                     arg.c_str(), least, text.c_str());
        std::exit(2);
      }
      return n;
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (arg == "--files") {
      options.files = number(1);
    } else if (arg == "--rounds") {
      options.rounds = static_cast<int>(number(1));
    } else if (arg == "--batch") {
      options.batch = number(1);
    } else if (arg == "--in") {
      options.folders.push_back(value());
    } else {
      std::fprintf(stderr, "unnamed_files_bench: unknown option '%s'\n%s", arg.c_str(), kHelp);
      return 2;
    }
  }
  if (options.folders.empty()) options.folders = {".", "/dev/shm"};
  // Each unnamed file of a batch holds a descriptor until it is linked.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  const long most = ::getrlimit(RLIMIT_NOFILE, &limit) == 0
                        ? std::max<long>(64, static_cast<long>(limit.rlim_cur) / 2)
                        : 512;
  if (options.batch == 0) options.batch = std::min(options.files, most);
  if (options.batch + 64 > static_cast<long>(limit.rlim_cur)) {
    std::fprintf(stderr, "unnamed_files_bench: a batch of %ld files needs more descriptors than "
                 "the %lu this process may open\n",
                 options.batch, static_cast<unsigned long>(limit.rlim_cur));
    return 2;
  }
  int status = 0;
  for (const auto& folder : options.folders) status |= measure(folder, options);
  return status;
}
