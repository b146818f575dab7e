// The credentials file: where it is named, what it must look like and who may read it, and how
// its entry joins a connection string.
#include "common/ado/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/hive_values.h"
#include "tests/support/memory_hive.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged.h"

namespace tarn::ado {
namespace {

// A credentials file of the test's own with `mode`.
std::string credentialsFile(const test::TempFolder& folder, const std::string& text,
                            mode_t mode = 0600) {
  // The name is fixed, so a second call in the same test overwrites the first file and gives it
  // the new mode.
  const std::string path = folder.file("credentials");
  test::writeFile(path, text);
  // Set explicitly, because the mode a new file gets depends on the umask of whoever runs the
  // tests.
  EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  return path;
}

// Gives the text of the refusal. A read that succeeds yields a sentence no test expects, so the
// comparison fails and shows what happened.
std::string refusal(const std::string& path, const std::string& dataSource) {
  try {
    readCredentials(path, dataSource);
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.number(), code::kUnspecified);
    return e.description();
  }
  return "(read without a complaint)";
}

// Names and keys match in any case and blanks around them are dropped: "[ VelmTarn ]" with "uid"
// answers to VELMTARN. LF and CRLF endings are mixed on purpose. The password keeps its ; and its
// second =, since only the first = of a line divides key from value.
TEST(Credentials, TheEntryOfTheDataSourceIsRead) {
  test::TempFolder folder;
  const std::string path = credentialsFile(folder,
                                           "# the catalogue\n"
                                           "[VELMDB]\nUID = velm\nPWD = other\n"
                                           "\n"
                                           "[ VelmTarn ]\r\n"
                                           "  uid = tarn_app  \r\n"
                                           "; a comment\r\n"
                                           "pwd = p;w }= d\r\n");
  const auto entry = readCredentials(path, "VELMTARN");
  // Must stop the test here, since the lines below dereference the result.
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->user, "tarn_app");
  EXPECT_EQ(entry->password, "p;w }= d");
  EXPECT_EQ(readCredentials(path, "VELMDB")->password, "other");
  // A data source without an entry is an empty result, not an error.
  EXPECT_FALSE(readCredentials(path, "OTHER"));
}

TEST(Credentials, AFileOthersMayReadOrOneThatCannotBeReadIsRefused) {
  test::TempFolder folder;
  const std::string text = "[VELMTARN]\nUID=u\nPWD=p\n";
  // Each mode is 0600 plus rights for others: 0640 and 0604 add reading, 0620 and 0602 writing,
  // 0644 reading for both group and others. One extra bit has to be enough.
  for (const mode_t mode : {0640, 0604, 0620, 0602, 0644}) {
    SCOPED_TRACE(mode);
    const std::string path = credentialsFile(folder, text, mode);
    char shown[8];
    // Four octal digits and the terminator fit the 8 bytes: 0640 is shown as "0640".
    std::snprintf(shown, sizeof shown, "%04o", static_cast<unsigned>(mode));
    EXPECT_EQ(refusal(path, "VELMTARN"),
              "The credentials file " + path + " may be read or changed by others (mode " + shown +
                  "); it is not used. Make it readable by its owner only: chmod 600 " + path);
  }
  EXPECT_EQ(refusal(folder.file("none"), "VELMTARN"),
            "The credentials file " + folder.file("none") +
                " cannot be read: No such file or directory.");
  // The folder itself is given as the file: it exists, so the answer must differ from that for a
  // missing file.
  EXPECT_EQ(refusal(folder.path(), "VELMTARN"),
            "The credentials file " + folder.path() + " is not a plain file.");
  // Another file named by mistake, however large, is not read whole.
  {
    // The valid entry stands at the front and the 70000 characters are a comment, so only the
    // size, above 65536, can be the reason for the refusal.
    const std::string path = credentialsFile(folder, text + "# " + std::string(70000, 'x') + "\n");
    EXPECT_EQ(refusal(path, "VELMTARN"),
              "The credentials file " + path +
                  " is larger than a credentials file can be (65536 bytes at most); it is not "
                  "used.");
  }
  // Another user's file, even one only its owner may read (only the superuser can give a file
  // away to set this up).
  if (::geteuid() == 0) {
    const std::string path = credentialsFile(folder, text, 0600);
    // The mode stays 0600, so ownership alone decides. The superuser could read the file anyway
    // and must still be refused.
    ASSERT_EQ(::chown(path.c_str(), test::unprivilegedUser().uid, test::unprivilegedUser().gid), 0);
    EXPECT_EQ(refusal(path, "VELMTARN"),
              "The credentials file " + path +
                  " belongs to another user; it must be this user's own, readable by no one else.");
  }
}

TEST(Credentials, LinesItCannotReadAreRefusedWithTheirNumber) {
  test::TempFolder folder;
  const struct {
    const char* text;
    const char* said;
  } cases[] = {
      {"[VELMTARN\nUID=u\n", " line 1: a [ without its ]."},
      {"[VELMTARN]\nUID u\n", " line 2: expected KEY = VALUE or [DATA SOURCE]."},
      {"[VELMTARN]\nServer=x\n", " line 2: the key Server is not one it knows (UID, PWD)."},
      {"[VELMTARN]\nUID=a\n[velmtarn]\nUID=b\n", " line 3: a second entry for VELMTARN."},
  };
  for (const auto& c : cases) {
    const std::string path = credentialsFile(folder, c.text);
    EXPECT_EQ(refusal(path, "VELMTARN"), "The credentials file " + path + c.said) << c.text;
  }
}

// Only a string with a DSN is filled in, and only if it has neither a UID nor Trusted_Connection.
// A closing semicolon is not doubled, and the password a;b gets braces because a bare ; would end
// the value.
TEST(Credentials, AreMergedIntoADataSourcesStringThatGivesNoneOfItsOwn) {
  test::TempFolder folder;
  const std::string path = credentialsFile(folder, "[VELMTARN]\nUID=tarn_app\nPWD=a;b\n");
  // An empty hive keeps the settings of the machine running the tests out of the result.
  platform::ScopedHive noHive(std::make_shared<test::MemoryHive>());
  test::ScopedEnv named("TARN_CREDENTIALS", path);
  const struct {
    const char* given;
    const char* merged;
    bool userGiven;
  } cases[] = {
      {"DSN=VELMTARN", "DSN=VELMTARN;UID=tarn_app;PWD={a;b}", true},
      {"DSN=velmtarn;Database=Other;", "DSN=velmtarn;Database=Other;UID=tarn_app;PWD={a;b}", true},
      {"DSN=VELMTARN;UID=someone", "DSN=VELMTARN;UID=someone", true},
      {"DSN=VELMTARN;Trusted_Connection=Yes", "DSN=VELMTARN;Trusted_Connection=Yes", true},
      {"DSN=VELMDB", "DSN=VELMDB", false},
      {"Driver=FreeTDS;Server=s", "Driver=FreeTDS;Server=s", false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of what is expected, so the check passes only if withCredentials
    // really writes the flag.
    bool userGiven = !c.userGiven;
    EXPECT_EQ(withCredentials(ConnectionString::parse(c.given), &userGiven), c.merged);
    EXPECT_EQ(userGiven, c.userGiven) << c.given;
  }
  // A file others may read stops the sign-in rather than being passed over.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  EXPECT_THROW(withCredentials(ConnectionString::parse("DSN=VELMTARN")), DatabaseError);
  // With no file named there is nothing to merge.
  named.unset();
  EXPECT_EQ(withCredentials(ConnectionString::parse("DSN=VELMTARN")), "DSN=VELMTARN");
}

// The environment variable wins over the hive, and namedBy reports which of the two was used, for
// messages to the user.
TEST(Credentials, TheHiveNamesTheFileWhenTheEnvironmentDoesNot) {
  test::TempFolder folder;
  const std::string path = credentialsFile(folder, "[VELMTARN]\nUID=u\nPWD=p\n");
  auto hive = std::make_shared<test::MemoryHive>();
  test::putRaw(*hive, kDatabaseKey, kCredentialsValue, platform::ValueKind::Sz, path);
  platform::ScopedHive scoped(hive);
  // Set but empty counts as not set: the hive's path is used below.
  test::ScopedEnv named("TARN_CREDENTIALS", "");
  std::string namedBy;
  EXPECT_EQ(ado::credentialsFile(&namedBy), path);
  EXPECT_EQ(namedBy, "the setting CredentialsFile under Software\\Corvane\\Tarn\\Database");
  EXPECT_EQ(withCredentials(ConnectionString::parse("DSN=VELMTARN")), "DSN=VELMTARN;UID=u;PWD=p");
  // This file is never created: credentialsFile only works out the name and does not need the file
  // to exist.
  named.set(folder.file("elsewhere"));
  EXPECT_EQ(ado::credentialsFile(&namedBy), folder.file("elsewhere"));
  EXPECT_EQ(namedBy, "TARN_CREDENTIALS");
}

}  // namespace
}  // namespace tarn::ado
