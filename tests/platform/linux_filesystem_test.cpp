// The machine's file system where a copy meets what Linux files carry beyond their bytes (holes,
// owner, set-ID bits, extended attributes, ACLs, capabilities), a share or drive folder that is
// a link, a read-only file system, and a pipe named as a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/filesystem.h"
#include "platform/linux_files.h"
#include "tests/support/extended_attributes.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged.h"

namespace tarn::platform {
namespace {

using tarn::test::aclWithUser;
using tarn::test::attribute;

using tarn::test::exists;
using tarn::test::readFile;
using tarn::test::TempFolder;
using tarn::test::writeFile;

class LinuxFileSystemTest : public ::testing::Test {
 protected:
  LinuxFileSystemTest() {
    std::filesystem::create_directories(tmp.file("unc/FS01/DATA"));
    std::filesystem::create_directories(tmp.file("drives/E"));
    // Room for an unprivileged user's copies.
    std::filesystem::permissions(tmp.path(), std::filesystem::perms::all);
    for (const char* folder : {"unc", "unc/FS01", "unc/FS01/DATA", "drives", "drives/E"})
      std::filesystem::permissions(tmp.file(folder), std::filesystem::perms::all);
  }
  std::string unc(const std::string& rest) { return tmp.file("unc/FS01/DATA/" + rest); }
  std::string drive(const std::string& rest) { return tmp.file("drives/E/" + rest); }
  int failure(const std::function<void()>& step) {
    try {
      step();
    } catch (const runtime::RuntimeError& e) {
      return e.number();
    }
    return 0;
  }

  TempFolder tmp;
  FileOperations files{linuxFileSystem(), PathRoots{tmp.file("unc"), tmp.file("drives")}};
};

TEST_F(LinuxFileSystemTest, ACopyOfASparseFileHoldsOnlyItsData) {
  constexpr off_t kSize = off_t{256} << 20;
  {
    const int fd = ::open(unc("sparse.img").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    ASSERT_EQ(::pwrite(fd, "middle", 6, kSize / 2), 6);
    ASSERT_EQ(::pwrite(fd, "end", 3, kSize - 3), 3);
    ::close(fd);
  }
  files.copyFile("\\\\FS01\\DATA\\sparse.img", "E:\\sparse.img");
  struct stat from {
  }, to{};
  ASSERT_EQ(::stat(unc("sparse.img").c_str(), &from), 0);
  ASSERT_EQ(::stat(drive("sparse.img").c_str(), &to), 0);
  EXPECT_EQ(to.st_size, kSize);
  EXPECT_LE(to.st_blocks, from.st_blocks);
  const int fd = ::open(drive("sparse.img").c_str(), O_RDONLY);
  char buffer[8] = {};
  EXPECT_EQ(::pread(fd, buffer, 6, kSize / 2), 6);
  EXPECT_EQ(std::string(buffer, 6), "middle");
  EXPECT_EQ(::pread(fd, buffer, 3, kSize - 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "end");
  EXPECT_EQ(::pread(fd, buffer, 4, 4096), 4);
  EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
  ::close(fd);
}

// Pairs of devices the kernel copies nothing between, noted by any thread: a pair is told
// apart from its reverse and from every other pair. (Numbers no device of the machine has.)
TEST(KernelCopyRefusals, APairIsNotedOnceForEveryThreadAndOnlyThatWay) {
  constexpr std::uint64_t kBase = std::uint64_t{1} << 62;
  std::vector<std::thread> threads;
  for (std::uint64_t t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int round = 0; round < 200; ++round)
        detail::noteKernelCopyRefused(kBase + t, kBase + 100 + t);
    });
  }
  for (auto& thread : threads) thread.join();
  struct Case {
    std::uint64_t from, to;
    bool refused;
  };
  const Case cases[] = {
      {kBase, kBase + 100, true},  {kBase + 7, kBase + 107, true},  {kBase + 100, kBase, false},
      {kBase, kBase + 101, false}, {kBase + 8, kBase + 108, false}, {kBase, kBase, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detail::kernelCopyRefused(c.from, c.to), c.refused)
        << c.from - kBase << " -> " << c.to - kBase;
}

// Files of the sizes around the copy's buffer, and a sparse one, copied the ordinary way (a pair
// taken for one the kernel refuses, on one file system) and onto a file system of their own:
// every byte arrives, a file with holes keeps them, and the second pair is noted as refused
// exactly when the kernel refuses to copy between the two.
TEST_F(LinuxFileSystemTest, CopiesThroughTheBufferAndAcrossFileSystemsKeepEveryByteAndTheHoles) {
  constexpr std::size_t kBuffer = WritableFile::kCopyBufferSize;
  const std::size_t sizes[] = {
      0, 1, kBuffer - 1, kBuffer, kBuffer + 1, 3 * kBuffer + 17, (std::size_t{5} << 20) + 3};
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    std::string bytes(sizes[i], '\0');
    for (std::size_t at = 0; at < bytes.size(); ++at)
      bytes[at] = static_cast<char>((at * 131 + i * 7 + at / 4093) & 0xff);
    writeFile(unc("f" + std::to_string(i)), bytes);
    contents.push_back(std::move(bytes));
  }
  constexpr off_t kSparse = off_t{64} << 20;
  {
    const int fd = ::open(unc("sparse.img").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kSparse), 0);
    ASSERT_EQ(::pwrite(fd, "middle", 6, kSparse / 2), 6);
    ASSERT_EQ(::pwrite(fd, "end", 3, kSparse - 3), 3);
    ::close(fd);
  }
  auto deviceOf = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_dev) : 0;
  };
  // A nonzero code names the first check that failed.
  // Into drives/`letter`/`folder`.
  auto copyAll = [&](const std::string& letter, const std::string& folder, int code) {
    const std::string into = tmp.file("drives/" + letter + "/" + folder);
    const std::string name = letter + ":\\" + folder + "\\";
    std::filesystem::create_directories(into);
    for (std::size_t i = 0; i < contents.size(); ++i) {
      const std::string file = "f" + std::to_string(i);
      files.copyFile("\\\\FS01\\DATA\\" + file, name + file);
      if (readFile(into + "/" + file) != contents[i]) return code + static_cast<int>(i);
    }
    files.copyFile("\\\\FS01\\DATA\\sparse.img", name + "sparse.img");
    struct stat from {
    }, to{};
    if (::stat(unc("sparse.img").c_str(), &from) != 0) return code + 10;
    if (::stat((into + "/sparse.img").c_str(), &to) != 0) return code + 11;
    if (to.st_size != kSparse) return code + 12;
    if (to.st_blocks > from.st_blocks || to.st_blocks * 512 >= kSparse / 2) return code + 13;
    std::ifstream in(into + "/sparse.img", std::ios::binary);
    std::string at(6, 'x');
    in.seekg(kSparse / 2);
    in.read(at.data(), 6);
    if (at != "middle") return code + 14;
    in.seekg(4096);
    in.read(at.data(), 6);
    if (at != std::string(6, '\0')) return code + 15;
    in.seekg(kSparse - 3);
    in.read(at.data(), 3);
    if (at.substr(0, 3) != "end") return code + 16;
    return 0;
  };
  std::filesystem::create_directories(tmp.file("drives/F"));
  std::filesystem::permissions(tmp.file("drives/F"), std::filesystem::perms::all);
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int result = 0;
    try {
      const std::uint64_t here = deviceOf(unc("")), there = deviceOf(drive(""));
      detail::noteKernelCopyRefused(here, there);
      if ((result = copyAll("E", "ordinary", 20)) != 0) ::_exit(result);
      // A file system of its own (as a drive not looked at yet) in a mount namespace of the
      // child's own.
      if (uid != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(2);
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
      } else if (::unshare(CLONE_NEWNS) != 0) {
        ::_exit(2);
      }
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
      const std::string mounted = tmp.file("drives/F");
      if (::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "mode=0777") != 0) ::_exit(3);
      const std::uint64_t other = deviceOf(mounted);
      if (other == here) ::_exit(4);
      // What the kernel says for this pair, asked directly.
      bool refuses = false;
      {
        const int in = ::open(unc("f1").c_str(), O_RDONLY);
        const int out = ::open((mounted + "/probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (in < 0 || out < 0) ::_exit(5);
        const auto n = ::copy_file_range(in, nullptr, out, nullptr, 1, 0);
        refuses =
            n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL);
        ::close(in);
        ::close(out);
        ::unlink((mounted + "/probe").c_str());
      }
      if (detail::kernelCopyRefused(here, other)) ::_exit(6);
      if ((result = copyAll("F", "across", 40)) != 0) ::_exit(result);
      if (detail::kernelCopyRefused(here, other) != refuses) ::_exit(7);
      if (detail::kernelCopyRefused(other, here)) ::_exit(8);
    } catch (...) {
      ::_exit(9);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(LinuxFileSystemTest, AServerShareOrDriveFolderThatIsALinkIsRefused) {
  writeFile(tmp.file("outside/f.txt"), "outside");
  std::filesystem::create_directory_symlink(tmp.file("outside"), tmp.file("unc/FS01/LINKED"));
  std::filesystem::create_directory_symlink(tmp.file("outside"), tmp.file("unc/ELSEWHERE"));
  std::filesystem::create_directory_symlink(tmp.file("outside"), tmp.file("drives/Q"));
  writeFile(unc("f.txt"), "inside");
  for (const char* name : {"\\\\FS01\\LINKED\\f.txt", "\\\\ELSEWHERE\\share\\f.txt", "Q:\\f.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failure([&] { files.copyFile(name, "E:\\copy.txt"); }), 75);
    EXPECT_EQ(failure([&] { files.copyFile("\\\\FS01\\DATA\\f.txt", name); }), 75);
    EXPECT_EQ(failure([&] { files.deleteFile(name); }), 75);
  }
  EXPECT_EQ(failure([&] { files.deleteFile("\\\\ELSEWHERE\\f.txt"); }), 75);
  EXPECT_EQ(readFile(tmp.file("outside/f.txt")), "outside");
  EXPECT_EQ(tarn::test::listing(tmp.file("outside")), "f.txt;");
  EXPECT_FALSE(exists(drive("copy.txt")));
  // The administrator's own roots may be links.
  std::filesystem::create_directory_symlink(tmp.file("unc"), tmp.file("unc-link"));
  FileOperations linked{linuxFileSystem(), PathRoots{tmp.file("unc-link"), tmp.file("drives")}};
  linked.copyFile("\\\\FS01\\DATA\\f.txt", "E:\\copy.txt");
  EXPECT_EQ(readFile(drive("copy.txt")), "inside");
}

TEST_F(LinuxFileSystemTest, ACopyKeepsOwnerAttributesAndAclsAndClearsSetIdBitsItCannotKeep) {
  const auto user = tarn::test::unprivilegedUser();
  const std::string acl = aclWithUser(4242);
  auto layOut = [&](const std::string& path, std::uint32_t mode) {
    writeFile(path, "#!/bin/sh\n");
    EXPECT_EQ(::setxattr(path.c_str(), "user.origin", "scanner", 7, 0), 0);
    EXPECT_EQ(::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  };
  // Any user's copy of a file keeps its extended attributes and its ACL (not only the group's
  // rights that the ACL's mask gives).
  layOut(unc("notes"), 0664);
  files.copyFile("\\\\FS01\\DATA\\notes", "E:\\notes");
  EXPECT_EQ(attribute(drive("notes"), "user.origin"), "scanner");
  EXPECT_EQ(attribute(drive("notes"), "system.posix_acl_access"),
            attribute(unc("notes"), "system.posix_acl_access"));
  EXPECT_NE(attribute(drive("notes"), "system.posix_acl_access"), "(none)");
  if (::geteuid() != 0) return;  // what follows needs files of two users

  // As the superuser: a user's set-ID program comes back as that user's, with its capabilities.
  const std::string capability(
      "\x01\x00\x00\x02\x00\x04\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00",
      20);
  layOut(unc("tool"), 06754);
  ASSERT_EQ(::chown(unc("tool").c_str(), user.uid, user.gid), 0);
  ASSERT_EQ(::chmod(unc("tool").c_str(), 06754), 0);  // a change of owner cleared them
  ASSERT_EQ(::setxattr(unc("tool").c_str(), "security.capability", capability.data(),
                       capability.size(), 0),
            0);
  files.copyFile("\\\\FS01\\DATA\\tool", "E:\\tool");
  struct stat st {};
  ASSERT_EQ(::stat(drive("tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user.uid);
  EXPECT_EQ(st.st_gid, user.gid);
  EXPECT_EQ(st.st_mode & 07777, 06754u);
  EXPECT_EQ(attribute(drive("tool"), "security.capability"), capability);
  EXPECT_EQ(attribute(drive("tool"), "system.posix_acl_access"),
            attribute(unc("tool"), "system.posix_acl_access"));

  // A user who may not give the copy the superuser's ownership gives it no set-ID bits and no
  // capabilities either.
  layOut(unc("root tool"), 06755);
  ASSERT_EQ(::setxattr(unc("root tool").c_str(), "security.capability", capability.data(),
                       capability.size(), 0),
            0);
  const int result = tarn::test::runUnprivileged([&] {
    try {
      FileOperations mine{linuxFileSystem(), PathRoots{tmp.file("unc"), tmp.file("drives")}};
      mine.copyFile("\\\\FS01\\DATA\\root tool", "E:\\theirs");
    } catch (const runtime::RuntimeError&) {
      return 10;
    }
    struct stat copy {};
    if (::stat(drive("theirs").c_str(), &copy) != 0) return 11;
    if ((copy.st_mode & 07777) != 0755) return 12;
    if (attribute(drive("theirs"), "user.origin") != "scanner") return 13;
    if (attribute(drive("theirs"), "security.capability") != "(none)") return 14;
    return 0;
  });
  EXPECT_EQ(result, 0);
}

TEST_F(LinuxFileSystemTest, AReadOnlyFileSystemIsAPermissionFailure) {
  writeFile(unc("f.txt"), "f");
  // A file system of its own, mounted read-only, in a mount namespace of the test's own (as the
  // superuser, or as a user in a user namespace of their own).
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int flags = ::geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
    if (::unshare(flags) != 0) ::_exit(20);
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    if (::mount("tmpfs", tmp.file("drives/E").c_str(), "tmpfs", MS_RDONLY, nullptr) != 0)
      ::_exit(21);
    FileOperations ro{linuxFileSystem(), PathRoots{tmp.file("unc"), tmp.file("drives")}};
    auto number = [&](const std::function<void()>& step) {
      try {
        step();
      } catch (const runtime::RuntimeError& e) {
        return e.number();
      }
      return 0;
    };
    if (number([&] { ro.createFolder("E:\\new"); }) != 70) ::_exit(22);
    if (number([&] { ro.copyFile("\\\\FS01\\DATA\\f.txt", "E:\\new\\f.txt"); }) != 70) ::_exit(23);
    if (number([&] { ro.copyFile("\\\\FS01\\DATA\\f.txt", "E:\\f.txt"); }) != 70) ::_exit(24);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(LinuxFileSystemTest, RemovalsInAFolderWithoutWritePermissionAreRefused) {
  // A folder of the superuser's that others may enter but not change: its files stay, and each
  // removal fails with 70 for a user without special rights, one by one as in a row.
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to act as another user";
  writeFile(unc("locked/1"), "1");
  writeFile(unc("locked/2"), "2");
  writeFile(unc("open/3"), "3");
  std::filesystem::permissions(
      unc("locked"), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                         std::filesystem::perms::others_exec);
  std::filesystem::permissions(unc("open"), std::filesystem::perms::all);
  const int result = tarn::test::runUnprivileged([&] {
    FileOperations mine{linuxFileSystem(), PathRoots{tmp.file("unc"), tmp.file("drives")}};
    try {
      mine.deleteFile("\\\\FS01\\DATA\\locked\\1");
      return 10;
    } catch (const runtime::RuntimeError& e) {
      if (e.number() != 70) return 11;
    }
    std::vector<int> numbers;
    std::vector<std::uint64_t> sizes;
    mine.deleteFiles(
        {"\\\\FS01\\DATA\\locked\\1", "\\\\FS01\\DATA\\locked\\2", "\\\\FS01\\DATA\\open\\3"},
        sizes, [&](std::size_t, const runtime::RuntimeError* e) {
          numbers.push_back(e == nullptr ? 0 : e->number());
          return true;
        });
    return numbers == std::vector<int>{70, 70, 0} ? 0 : 12;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(tarn::test::listing(unc("locked")), "1;2;");
  EXPECT_FALSE(exists(unc("open/3")));
}

TEST_F(LinuxFileSystemTest, LookupsFromSeveralThreadsFindTheirOwnRootsWhileTheRootsAreRenewed) {
  // More drives than the roots kept open at once, looked at from several threads: the kept roots
  // are dropped and opened again all the time, and no lookup may land below another drive.
  constexpr int kDrives = 80, kThreads = 4, kLookups = 3000;
  for (int d = 0; d < kDrives; ++d)
    writeFile(tmp.file("many/D" + std::to_string(d) + "/f"), std::string(d + 1, 'x'));
  auto fs = linuxFileSystem();
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLookups; ++i) {
        const int d = (i * 7 + t * 13) % kDrives;
        const FsPath path(tmp.file("many/D" + std::to_string(d)), "f");
        try {
          const auto st = fs->status(path);
          if (!st.exists || st.size != static_cast<std::uint64_t>(d + 1)) ++wrong[t];
        } catch (const runtime::RuntimeError&) {
          ++wrong[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

TEST_F(LinuxFileSystemTest, APipeNamedAsAFileIsRefusedWithoutWakingItsWriter) {
  ASSERT_EQ(::mkfifo(unc("pipe").c_str(), 0666), 0);
  // A writer waiting for a reader: opened by anyone, its open returns and it writes.
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fd = ::open(unc("pipe").c_str(), O_WRONLY);
    ::_exit(fd >= 0 ? 0 : 1);
  }
  EXPECT_EQ(failure([&] { files.copyFile("\\\\FS01\\DATA\\pipe", "E:\\pipe"); }), 75);
  EXPECT_EQ(failure([&] { linuxFileSystem()->openRead(FsPath(unc("pipe"))); }), 75);
  EXPECT_FALSE(exists(drive("pipe")));
  // Still waiting: nobody opened the pipe. (It is given a moment to show that it was woken.)
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 20 && ended == 0; ++i) {
    ::usleep(10000);
    ended = ::waitpid(writer, &status, WNOHANG);
  }
  EXPECT_EQ(ended, 0);
  ::kill(writer, SIGKILL);
  ::waitpid(writer, &status, 0);
}

}  // namespace
}  // namespace tarn::platform
