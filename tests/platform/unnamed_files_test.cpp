// Copies without a temporary name: a file made with no name in its folder (O_TMPFILE), filled,
// given the source's attributes, made durable by a sync of its file system and only then linked
// under its name, never over another file and never outside its root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/filesystem.h"
#include "platform/linux_files.h"
#include "tests/support/extended_attributes.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged.h"

namespace tarn::platform {
namespace {

using tarn::test::aclWithUser;
using tarn::test::attribute;

using tarn::test::listing;
using tarn::test::readFile;
using tarn::test::TempFolder;
using tarn::test::writeFile;

int failure(const std::function<void()>& step) {
  try {
    step();
  } catch (const runtime::RuntimeError& e) {
    return e.number();
  }
  return 0;
}

class UnnamedFileTest : public ::testing::Test {
 protected:
  UnnamedFileTest() {
    std::filesystem::create_directories(tmp.file("unc/FS01/DATA/dir"));
    std::filesystem::create_directories(tmp.file("outside"));
    std::filesystem::permissions(tmp.path(), std::filesystem::perms::all);
    for (const char* folder : {"unc", "unc/FS01", "unc/FS01/DATA", "unc/FS01/DATA/dir"})
      std::filesystem::permissions(tmp.file(folder), std::filesystem::perms::all);
  }
  void SetUp() override {
    const int fd = ::open(tmp.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) GTEST_SKIP() << "no unnamed files on this file system: " << std::strerror(errno);
    ::close(fd);
  }
  // A name below the share's folder, as the catalogue's names are resolved.
  FsPath below(const std::string& rest) const {
    FsPath path(tmp.file("unc/FS01/DATA"), rest);
    return path;
  }
  std::string real(const std::string& rest) const { return tmp.file("unc/FS01/DATA/" + rest); }

  TempFolder tmp;
  std::shared_ptr<FileSystem> fs = linuxFileSystem();
};

TEST_F(UnnamedFileTest, ACopyIsLinkedWithItsDataHolesAndAttributes) {
  // A source with holes, old times, odd bits, a user attribute and an ACL.
  constexpr off_t kSize = off_t{64} << 20;
  const std::string source = real("source.img");
  {
    const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "start", 5, 0), 5);
    ASSERT_EQ(::pwrite(fd, "middle", 6, kSize / 2), 6);
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    ::close(fd);
  }
  const std::string acl = aclWithUser(4242);
  ASSERT_EQ(::setxattr(source.c_str(), "user.origin", "scanner", 7, 0), 0);
  ASSERT_EQ(::setxattr(source.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
  ASSERT_EQ(::chmod(source.c_str(), 0751), 0);
  const struct timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

  auto in = fs->openRead(below("source.img"));
  const FileStatus from = in->status();
  auto out = fs->createUnnamed(below("dir"), 0600);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->copyFrom(*in), static_cast<std::uint64_t>(kSize));
  out->setAttributes(from, in.get());
  // Filled and given its attributes, it is still nowhere to be seen.
  EXPECT_EQ(listing(real("dir")), "");
  ASSERT_TRUE(fs->syncFileSystem(below("dir")));
  fs->linkUnnamed(*out, below("dir/copy.img"));
  out->close();
  EXPECT_EQ(listing(real("dir")), "copy.img;");

  struct stat copy {}, original{};
  ASSERT_EQ(::stat(real("dir/copy.img").c_str(), &copy), 0);
  ASSERT_EQ(::stat(source.c_str(), &original), 0);
  EXPECT_EQ(copy.st_nlink, 1u);
  EXPECT_EQ(copy.st_size, kSize);
  EXPECT_LE(copy.st_blocks, original.st_blocks);
  EXPECT_LT(copy.st_blocks * 512, kSize / 2);
  EXPECT_EQ(copy.st_mode & 07777, 0751u);
  EXPECT_EQ(copy.st_mtim.tv_sec, 1100000000);
  EXPECT_EQ(copy.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(copy.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(copy.st_atim.tv_nsec, 123456789);
  EXPECT_EQ(copy.st_uid, original.st_uid);
  EXPECT_EQ(attribute(real("dir/copy.img"), "user.origin"), "scanner");
  EXPECT_EQ(attribute(real("dir/copy.img"), "system.posix_acl_access"),
            attribute(source, "system.posix_acl_access"));
  std::ifstream back(real("dir/copy.img"), std::ios::binary);
  std::string at(6, 'x');
  back.read(at.data(), 5);
  EXPECT_EQ(at.substr(0, 5), "start");
  back.seekg(kSize / 2);
  back.read(at.data(), 6);
  EXPECT_EQ(at, "middle");
  back.seekg(4096);
  back.read(at.data(), 6);
  EXPECT_EQ(at, std::string(6, '\0'));

  // A user without special rights links the same way.
  const int result = tarn::test::runUnprivileged([&] {
    auto mine = linuxFileSystem()->createUnnamed(below("dir"), 0640);
    if (mine == nullptr) return 10;
    mine->write("theirs");
    linuxFileSystem()->linkUnnamed(*mine, below("dir/theirs"));
    mine->close();
    return readFile(real("dir/theirs")) == "theirs" ? 0 : 11;
  });
  EXPECT_EQ(result, 0);
}

// The link never replaces a file and never leaves the root; after a refusal the file is still
// unnamed and can be linked elsewhere.
TEST_F(UnnamedFileTest, TheLinkReplacesNothingAndStaysBelowTheRoot) {
  writeFile(real("dir/taken"), "already here");
  writeFile(real("a file"), "a file");
  std::filesystem::create_directory_symlink(tmp.file("outside"), real("out"));
  std::filesystem::create_directory_symlink("dir", real("inside"));

  // The folders an unnamed file may not be made in.
  struct Folder {
    const char* folder;
    int number;
  };
  for (const auto& c : {Folder{"out", 75}, Folder{"out/deeper", 75}, Folder{"missing", 76},
                        Folder{"a file", 76}}) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(failure([&] { fs->createUnnamed(below(c.folder), 0600); }), c.number);
  }

  auto out = fs->createUnnamed(below("dir"), 0600);
  ASSERT_NE(out, nullptr);
  out->write("new data");
  struct Name {
    const char* name;
    int number;
  };
  for (const auto& c : {Name{"dir/taken", 58}, Name{"inside/taken", 58}, Name{"out/copy", 75},
                        Name{"missing/copy", 76}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure([&] { fs->linkUnnamed(*out, below(c.name)); }), c.number);
  }
  EXPECT_EQ(readFile(real("dir/taken")), "already here");
  EXPECT_EQ(listing(tmp.file("outside")), "");
  EXPECT_EQ(listing(real("dir")), "taken;");
  // A link inside the root is followed.
  fs->linkUnnamed(*out, below("inside/copy"));
  out->close();
  EXPECT_EQ(readFile(real("dir/copy")), "new data");
  EXPECT_EQ(listing(real("dir")), "copy;taken;");
}

// Dropped, or its process killed, before the link: nothing stays in the folder.
TEST_F(UnnamedFileTest, AFileNeverLinkedLeavesNothing) {
  const std::string data(std::size_t{1} << 20, 'd');
  {
    auto out = fs->createUnnamed(below("dir"), 0600);
    ASSERT_NE(out, nullptr);
    out->write(data);
    EXPECT_EQ(listing(real("dir")), "");
    out->close();
    // Closed, it can no longer be linked: the caller is told to take the named way.
    EXPECT_THROW(fs->linkUnnamed(*out, below("dir/late")), UnnamedLinkUnavailable);
  }
  {
    auto out = fs->createUnnamed(below("dir"), 0600);
    ASSERT_NE(out, nullptr);
    out->write(data);
  }  // dropped without a close
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto out = linuxFileSystem()->createUnnamed(below("dir"), 0600);
    if (out == nullptr) ::_exit(1);
    out->write(data);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(listing(real("dir")), "");
}

// What the page cache holds of a file (cachestat, Linux 6.5): the kernel headers of older
// systems lack it.
struct PageCounts {
  std::uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
};
bool pageCounts(int fd, PageCounts& counts) {
  struct {
    std::uint64_t offset, length;
  } range{0, 0};  // the whole file
  constexpr long kCachestat = 451;
  return ::syscall(kCachestat, fd, &range, &counts, 0) == 0;
}

// The sync of the file system reaches an unnamed file's data: its dirty pages are written out
// and waited for before the link gives it a name. (A power cut cannot be made here; that the
// written pages are on the device is what the batch relies on.)
TEST_F(UnnamedFileTest, TheSyncOfItsFileSystemWritesAnUnnamedFilesData) {
  struct statfs where {};
  ASSERT_EQ(::statfs(real("dir").c_str(), &where), 0);
  if (where.f_type == 0x01021994 || where.f_type == 0x858458f6)  // tmpfs, ramfs
    GTEST_SKIP() << "a file system in memory has nothing to write out";
  auto out = fs->createUnnamed(below("dir"), 0600);
  ASSERT_NE(out, nullptr);
  out->write(std::string(std::size_t{4} << 20, 'p'));
  PageCounts before{}, after{};
  if (!pageCounts(out->nativeHandle(), before))
    GTEST_SKIP() << "no cachestat: " << std::strerror(errno);
  if (before.dirty == 0) GTEST_SKIP() << "written back before it could be looked at";
  ASSERT_TRUE(fs->syncFileSystem(below("dir")));
  ASSERT_TRUE(pageCounts(out->nativeHandle(), after));
  EXPECT_GT(after.cached, 0u);
  EXPECT_EQ(after.dirty, 0u);
  EXPECT_EQ(after.writeback, 0u);
}

// A file system without unnamed files gives nullptr and is not asked again; others still are.
// In a child, with a file system of its own (mqueue makes no unnamed files) mounted in a mount
// namespace of its own, so that the refusals it notes stay there.
TEST_F(UnnamedFileTest, AFileSystemThatRefusesIsNotAskedAgain) {
  std::filesystem::create_directories(real("queues"));
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (uid != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWIPC) != 0) ::_exit(77);
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    } else if (::unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0) {
      ::_exit(77);
    }
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    if (::mount("mqueue", real("queues").c_str(), "mqueue", 0, nullptr) != 0) ::_exit(77);
    try {
      auto deviceOf = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_dev) : 0;
      };
      const std::uint64_t queues = deviceOf(real("queues")), share = deviceOf(real("dir"));
      if (detail::unnamedRefused(queues)) ::_exit(2);
      if (linuxFileSystem()->createUnnamed(below("queues"), 0600) != nullptr) ::_exit(3);
      if (!detail::unnamedRefused(queues) || detail::unnamedRefused(share)) ::_exit(4);
      // Asked again, it is not asked: its folder is looked at, nothing made.
      if (linuxFileSystem()->createUnnamed(below("queues"), 0600) != nullptr) ::_exit(5);
      // Another file system is still asked, through the lookup of its device now.
      auto file = linuxFileSystem()->createUnnamed(below("dir"), 0600);
      if (file == nullptr) ::_exit(6);
      file->write("still");
      linuxFileSystem()->linkUnnamed(*file, below("dir/still"));
      file->close();
      if (readFile(real("dir/still")) != "still") ::_exit(7);
      // Once that one is noted as refusing too, it gets the named way.
      detail::noteUnnamedRefused(share);
      if (linuxFileSystem()->createUnnamed(below("dir"), 0600) != nullptr) ::_exit(8);
    } catch (...) {
      ::_exit(9);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace of its own here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The base class offers no unnamed files (a file system of the tests keeps the named way) and
// links none; a wrapper forwards both once asked to (a test double keeps the named way unless
// it opts in). A file that has a name already is not linked again.
TEST_F(UnnamedFileTest, TheBaseClassOffersNoneAndTheWrapperForwardsWhenAsked) {
  struct NamedOnly : FileSystemWrapper {
    using FileSystemWrapper::FileSystemWrapper;
    std::unique_ptr<WritableFile> createUnnamed(const FsPath& folder, std::uint32_t mode) override {
      return FileSystem::createUnnamed(folder, mode);
    }
    void linkUnnamed(WritableFile& file, const FsPath& name) override {
      FileSystem::linkUnnamed(file, name);
    }
  };
  NamedOnly named(fs);
  EXPECT_EQ(named.createUnnamed(below("dir"), 0600), nullptr);
  FileSystemWrapper forwarding(fs);
  EXPECT_EQ(forwarding.createUnnamed(below("dir"), 0600), nullptr);
  forwarding.forwardUnnamedFiles();
  auto out = forwarding.createUnnamed(below("dir"), 0600);
  ASSERT_NE(out, nullptr);
  out->write("forwarded");
  // The base refuses as a process that cannot link does: a failure of its own, still a 75.
  EXPECT_THROW(named.linkUnnamed(*out, below("dir/copy")), UnnamedLinkUnavailable);
  EXPECT_EQ(failure([&] { named.linkUnnamed(*out, below("dir/copy")); }), 75);
  EXPECT_EQ(listing(real("dir")), "");
  forwarding.linkUnnamed(*out, below("dir/copy"));
  EXPECT_EQ(failure([&] { forwarding.linkUnnamed(*out, below("dir/second")); }), 5);
  out->close();
  EXPECT_EQ(readFile(real("dir/copy")), "forwarded");
  EXPECT_EQ(listing(real("dir")), "copy;");
}

}  // namespace
}  // namespace tarn::platform
