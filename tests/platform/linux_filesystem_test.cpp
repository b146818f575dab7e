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

#include "platform/filesystem.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged.h"

namespace tarn::platform {
namespace {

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

// An ACL with a named user's entry (version 2 of the extended attribute's layout).
std::string aclWithUser(std::uint32_t user) {
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  const Entry entries[] = {
      {0x01, 6, ~0u}, {0x02, 6, user}, {0x04, 4, ~0u}, {0x10, 6, ~0u}, {0x20, 4, ~0u}};
  std::string value(4, '\0');
  const std::uint32_t version = 2;
  std::memcpy(value.data(), &version, 4);
  value.append(reinterpret_cast<const char*>(entries), sizeof entries);
  return value;
}

std::string attribute(const std::string& path, const char* name) {
  char value[256];
  const auto n = ::getxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(n));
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
