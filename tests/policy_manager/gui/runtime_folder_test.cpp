// The runtime folder pallix makes for itself when the session gave none: private, and enough for
// Qt to start without a warning.
#include "policy_manager/gui/runtime_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>
#include <filesystem>

#include "tests/support/temp_folder.h"

namespace tarn::policy {
namespace {

QStringList warnings;
void collect(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtDebugMsg) warnings << message;
}

// Sets or removes an environment variable for the scope, then puts it back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedVariable() { old_.empty() ? ::unsetenv(name_) : ::setenv(name_, old_.c_str(), 1); }

 private:
  const char* name_;
  std::string old_;
};

TEST(RuntimeFolderTest, WithoutOneFromTheSessionAPrivateFolderIsMadeAndQtIsContent) {
  test::TempFolder tmp;
  ScopedVariable tmpdir("TMPDIR", tmp.path().c_str());
  {
    ScopedVariable none("XDG_RUNTIME_DIR", nullptr);
    const std::string expected = tmp.file("runtime-" + std::to_string(::getuid()));
    EXPECT_EQ(gui::providePrivateRuntimeFolder(), expected);
    EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), expected);
    struct stat made {};
    ASSERT_EQ(::stat(expected.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0700u);
    auto previous = qInstallMessageHandler(collect);
    const QString location = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    qInstallMessageHandler(previous);
    EXPECT_EQ(location.toStdString(), expected);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
    // A second start finds it, even loosened meanwhile.
    ::chmod(expected.c_str(), 0755);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(gui::providePrivateRuntimeFolder(), expected);
    ASSERT_EQ(::stat(expected.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0700u);
  }
  // One the session gives is kept; a link in the folder's place is never taken.
  {
    ScopedVariable given("XDG_RUNTIME_DIR", "/run/user/elsewhere");
    EXPECT_EQ(gui::providePrivateRuntimeFolder(), "");
    EXPECT_STREQ(std::getenv("XDG_RUNTIME_DIR"), "/run/user/elsewhere");
  }
  std::filesystem::remove(tmp.file("runtime-" + std::to_string(::getuid())));
  std::filesystem::create_directory_symlink(tmp.path(),
                                            tmp.file("runtime-" + std::to_string(::getuid())));
  ScopedVariable none("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(gui::providePrivateRuntimeFolder(), "");
  EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), nullptr);
}

}  // namespace
}  // namespace tarn::policy
