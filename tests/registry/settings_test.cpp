// GetRegistryInformation and SetRegistryInformation of both components: what a page writes reads
// back the same, other kinds read empty, keys are never created, conversion failures raise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "common/runtime/error.h"
#include "platform/hive.h"
#include "platform/identity.h"
#include "registry/brantel.h"
#include "registry/tarn_registry.h"
#include "tests/registry/registry_test_support.h"
#include "tests/support/doubles.h"

namespace tarn::registry::testing {
namespace {

using platform::ValueKind;

// Both components read and write alike; each test runs against each, over the SQLite file.
struct Component {
  const char* name;
  std::function<std::shared_ptr<com::Object>(std::shared_ptr<platform::Hive>)> make;
};

const Component kComponents[] = {
    {"Brantel",
     [](std::shared_ptr<platform::Hive> hive) -> std::shared_ptr<com::Object> {
       return std::make_shared<brantel::cInterface>(std::move(hive), nullptr);
     }},
    {"TarnRegistry",
     [](std::shared_ptr<platform::Hive> hive) -> std::shared_ptr<com::Object> {
       return std::make_shared<tarnregistry::cInterface>(std::move(hive), nullptr);
     }},
};

// Test names and failures show the component, not the bytes of the struct.
void PrintTo(const Component& c, std::ostream* os) {
  *os << c.name;
}

class Settings : public ::testing::TestWithParam<Component> {
 protected:
  void SetUp() override {
    ASSERT_EQ(hive_->createKey(kCustomKey), platform::HiveStatus::Success);
    object_ = GetParam().make(hive_);
  }
  Variant get(const Variant& key, const Variant& name) {
    return object_->call("GetRegistryInformation", {key, name});
  }
  Variant set(const Variant& key, const Variant& name, const Variant& value,
              const Variant& isText) {
    return object_->call("SetRegistryInformation", {key, name, value, isText});
  }

  TempFolder dir_;
  std::shared_ptr<platform::Hive> hive_ = platform::openSqliteHive(dir_.file("hive.db"), true);
  std::shared_ptr<com::Object> object_;
};

INSTANTIATE_TEST_SUITE_P(BothComponents, Settings, ::testing::ValuesIn(kComponents),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Settings, TextReadsBackCharacterForCharacterAndIsStoredWithoutTerminator) {
  const std::string texts[] = {
      "1", "C:\\Program Files\\Tarn\\", "it's \"quoted\"", "Zürich ©", std::string("a\0b", 3),
      "",  std::string(5000, 'x')};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_EQ(set(kCustomKey, "Custom", text, true), Variant(true));
    EXPECT_EQ(get(kCustomKey, "Custom"), Variant(text));
    const RawValue raw = getRaw(*hive_, kCustomKey, "Custom");
    EXPECT_EQ(raw.kind, ValueKind::Sz);
    EXPECT_EQ(raw.bytes, text);  // the empty text has size 0
  }
  // Key and value name are matched without regard to case.
  EXPECT_EQ(get("SOFTWARE\\corvane\\tarn\\CUSTOM", "custom"), Variant(std::string(5000, 'x')));
}

TEST_P(Settings, NumbersAreFourLittleEndianBytesAndReadBackAsLongs) {
  struct Case {
    Variant written;
    std::int32_t read;
    const char* bytes;
  } cases[] = {
      {Variant(std::int32_t{0}), 0, "\x00\x00\x00\x00"},
      {Variant(std::int32_t{-1}), -1, "\xFF\xFF\xFF\xFF"},
      {Variant(std::int32_t{0x01020304}), 0x01020304, "\x04\x03\x02\x01"},
      {Variant("42"), 42, "\x2A\x00\x00\x00"},
      {Variant(2.5), 2, "\x02\x00\x00\x00"},  // half to even
      {Variant(true), -1, "\xFF\xFF\xFF\xFF"},
      {Variant(), 0, "\x00\x00\x00\x00"},
      {Variant(-2147483648.0), INT32_MIN, "\x00\x00\x00\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    EXPECT_EQ(set(kCustomKey, "Number", c.written, false), Variant(true));
    EXPECT_EQ(get(kCustomKey, "Number"), Variant(c.read));
    const RawValue raw = getRaw(*hive_, kCustomKey, "Number");
    EXPECT_EQ(raw.kind, ValueKind::Dword);
    EXPECT_EQ(raw.bytes, std::string(c.bytes, 4));
  }
}

TEST_P(Settings, OtherKindsAndMissingThingsReadEmpty) {
  putRaw(*hive_, kCustomKey, "Expand", ValueKind::ExpandSz, "%SystemRoot%\\x");
  putRaw(*hive_, kCustomKey, "Raw", ValueKind::Binary, "\x0A\xFF");
  putRaw(*hive_, kCustomKey, "Short", ValueKind::Dword, "\x01\x02");
  putRaw(*hive_, kCustomKey, "Multi", ValueKind::MultiSz, std::string("a\0b\0\0", 5));
  for (const char* name : {"Expand", "Raw", "Short", "Multi", "Missing"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(get(kCustomKey, name).kind(), runtime::Kind::Empty);
  }
  EXPECT_EQ(get("Software\\Nowhere", "Custom").kind(), runtime::Kind::Empty);
  EXPECT_EQ(get("Software\\\\Corvane", "Custom").kind(), runtime::Kind::Empty);
  EXPECT_EQ(get(Variant::null(), "Custom").kind(), runtime::Kind::Empty);
  // A terminator another writer stored comes back as a final zero character.
  putRaw(*hive_, kCustomKey, "Terminated", ValueKind::Sz, std::string("On\0", 3));
  EXPECT_EQ(get(kCustomKey, "Terminated"), Variant(std::string("On\0", 3)));
}

TEST_P(Settings, WritingBelowAMissingKeyReturnsFalseAndCreatesNothing) {
  EXPECT_EQ(set("Software\\Corvane\\Tarn\\Missing", "Custom", "1", true), Variant(false));
  EXPECT_EQ(set("Software\\Corvane\\Tarn\\Missing\\Deeper", "N", 1, false), Variant(false));
  std::vector<std::string> subKeys;
  ASSERT_EQ(hive_->listSubKeys(kTarnKey, &subKeys), platform::HiveStatus::Success);
  EXPECT_EQ(subKeys, std::vector<std::string>{"Custom"});
}

TEST_P(Settings, AValueThatCannotBeConvertedRaisesAndStoresNothing) {
  ASSERT_EQ(set(kCustomKey, "Custom", "kept", true), Variant(true));
  struct Case {
    Variant value;
    bool asText;
    std::int32_t number;
    const char* description;
  } cases[] = {
      {Variant("abc"), false, 13, "Type mismatch"},
      {Variant(""), false, 13, "Type mismatch"},
      {Variant(2147483648.0), false, 6, "Overflow"},
      {Variant("-2147483649"), false, 6, "Overflow"},
      {Variant::null(), false, 94, "Invalid use of Null"},
      {Variant::null(), true, 94, "Invalid use of Null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    try {
      set(kCustomKey, "Custom", c.value, c.asText);
      ADD_FAILURE() << "no error raised";
    } catch (const runtime::RuntimeError& e) {
      EXPECT_EQ(e.number(), c.number);
      EXPECT_EQ(e.description(), c.description);
    }
    EXPECT_EQ(get(kCustomKey, "Custom"), Variant("kept"));
  }
  // Also below a missing key the conversion error is what the page sees.
  EXPECT_THROW(set("Software\\Missing", "Custom", Variant::null(), true), runtime::RuntimeError);
}

TEST_P(Settings, AHiveTheCallerMayNotWriteGivesNothingToReadOrWrite) {
  auto memory = std::make_shared<test::MemoryHive>();
  putRaw(*memory, kCustomKey, "Custom", ValueKind::Sz, "1");
  auto object = GetParam().make(memory);
  memory->setReadOnly(true);
  EXPECT_EQ(object->call("GetRegistryInformation", {kCustomKey, "Custom"}).kind(),
            runtime::Kind::Empty);
  EXPECT_EQ(object->call("SetRegistryInformation", {kCustomKey, "Custom", "2", true}),
            Variant(false));
  memory->setReadOnly(false);
  EXPECT_EQ(object->call("GetRegistryInformation", {kCustomKey, "Custom"}), Variant("1"));
}

// The file's own permissions decide. Run as an unprivileged user (root drops to nobody in a child
// process, since permission bits do not stop root), a hive the user may only read gives nothing
// through the components, while a read-only handle still reads it.
TEST(SettingsFile, AReadOnlyHiveFileGivesNothingToReadOrWrite) {
  TempFolder dir("/tmp");  // below a folder every user may pass through
  const std::string path = dir.file("hive.db");
  {
    auto hive = platform::openSqliteHive(path, true);
    putRaw(*hive, kCustomKey, "Custom", ValueKind::Sz, "1");
  }
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    if (::access(path.c_str(), R_OK) != 0 || ::access(path.c_str(), W_OK) == 0) ::_exit(11);
    auto hive = platform::openSqliteHive(path);
    platform::HiveKey key = 0;
    // Readable with a query-only handle: the refusal below is the rights', not a broken file.
    if (hive->openKey(kCustomKey, platform::key_access::kQueryValue, &key) !=
        platform::HiveStatus::Success) {
      ::_exit(12);
    }
    hive->closeKey(key);
    brantel::cInterface object(hive, nullptr);
    if (!object.GetRegistryInformation(kCustomKey, "Custom").isEmpty()) ::_exit(13);
    if (object.SetRegistryInformation(kCustomKey, "Custom", "2", true)) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::chmod(path.c_str(), 0644);
  EXPECT_EQ(getRaw(*platform::openSqliteHive(path), kCustomKey, "Custom").bytes, "1");
}

// ---- RevertToSelf -------------------------------------------------------------------------

TEST(BrantelRevertToSelf, FalseWhenTheOwnIdentityIsRestoredTrueWhenThatFailed) {
  auto identity = std::make_shared<test::FakeIdentity>(true);
  brantel::cInterface object(std::make_shared<test::MemoryHive>(), identity);
  EXPECT_EQ(object.call("RevertToSelf"), Variant(false));
  identity->setSucceeds(false);
  EXPECT_EQ(object.call("RevertToSelf"), Variant(true));
  EXPECT_EQ(identity->calls(), 2);
}

TEST(BrantelRevertToSelf, RestoresTheRealUserAndGroupOfTheProcess) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root can take another effective identity and come back; anyone else has none to drop.
    if (::getuid() == 0) {
      if (::setegid(65534) != 0 || ::seteuid(65534) != 0) ::_exit(10);
      if (::geteuid() != 65534) ::_exit(11);
    }
    brantel::cInterface object;  // the process's own identity
    if (object.RevertToSelf()) ::_exit(12);
    if (::geteuid() != ::getuid() || ::getegid() != ::getgid()) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tarn::registry::testing
