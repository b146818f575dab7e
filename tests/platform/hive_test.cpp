// The hive's rules, run against the SQLite file and the in-memory double alike: keys and names
// without regard to case, the two-step query, access rights of a handle, keys that vanish.
#include "platform/hive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "tests/support/hive_values.h"
#include "tests/support/memory_hive.h"
#include "tests/support/temp_folder.h"

namespace tarn::platform {
namespace {

using test::getRaw;
using test::putRaw;
using test::RawValue;
using test::ScopedEnv;
using test::TempFolder;

namespace access = platform::key_access;

// The flag allows the file to be created; without it a missing file is reported as NotFound. The
// folder sub does not exist yet either, so the hive has to make it.
struct SqliteMaker {
  static std::shared_ptr<platform::Hive> make(const TempFolder& dir) {
    return platform::openSqliteHive(dir.file("sub/hive.db"), true);
  }
};
// The folder goes unused, but the parameter keeps both makers callable in the same way by the
// fixture.
struct MemoryMaker {
  static std::shared_ptr<platform::Hive> make(const TempFolder&) {
    return std::make_shared<test::MemoryHive>();
  }
};

// dir_ is declared first because hive_ is made in it, and because members are destroyed in reverse
// order, so the hive lets go of its file before the folder is removed.
template <class Maker>
class HiveRules : public ::testing::Test {
 protected:
  TempFolder dir_;
  std::shared_ptr<platform::Hive> hive_ = Maker::make(dir_);
};
using Makers = ::testing::Types<SqliteMaker, MemoryMaker>;
TYPED_TEST_SUITE(HiveRules, Makers);

TYPED_TEST(HiveRules, KeysAndValueNamesMatchWithoutRegardToCase) {
  // The fixture is a base class that depends on the type parameter, so its members have to be
  // reached through this->.
  auto& hive = *this->hive_;
  putRaw(hive, "Software\\Corvane\\Tarn", "Custom", ValueKind::Sz, "yes");
  HiveKey key = 0;
  // One backslash at the start and one at the end are ignored, as is the case of the letters.
  ASSERT_EQ(hive.openKey("\\SOFTWARE\\corvane\\TARN\\", access::kQueryValue, &key),
            HiveStatus::Success);
  ValueKind kind{};
  std::uint32_t size = 0;
  // Without a buffer the call gives just the kind and the size. The size is 3 for "yes", so no
  // closing zero is counted.
  ASSERT_EQ(hive.queryValue(key, "cUSTOM", &kind, nullptr, &size), HiveStatus::Success);
  EXPECT_EQ(kind, ValueKind::Sz);
  EXPECT_EQ(size, 3u);
  // Creating an existing key in another case makes no second key; the first spelling stays.
  ASSERT_EQ(hive.createKey("software\\CORVANE"), HiveStatus::Success);
  std::vector<std::string> names;
  ASSERT_EQ(hive.listSubKeys("software", &names), HiveStatus::Success);
  EXPECT_EQ(names, std::vector<std::string>{"Corvane"});
  // Replacing a value in another case replaces it.
  HiveKey w = 0;
  // The first handle may only query, so writing needs a second one with its own rights.
  ASSERT_EQ(hive.openKey("software\\corvane\\tarn", access::kSetValue, &w), HiveStatus::Success);
  const std::uint8_t four[] = {4, 0, 0, 0};
  ASSERT_EQ(hive.setValue(w, "CUSTOM", ValueKind::Dword, four, 4), HiveStatus::Success);
  std::vector<platform::HiveValue> values;
  ASSERT_EQ(hive.listValues("Software\\Corvane\\Tarn", &values), HiveStatus::Success);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].kind, ValueKind::Dword);
  EXPECT_EQ(values[0].data, (std::vector<std::uint8_t>{4, 0, 0, 0}));
  hive.closeKey(key);
  hive.closeKey(w);
}

TYPED_TEST(HiveRules, QueryGivesKindAndSizeThenDataIntoABufferBigEnough) {
  auto& hive = *this->hive_;
  // The length is given because the data ends in a zero byte, which would otherwise be taken for
  // the end of the string.
  putRaw(hive, "K", "v", ValueKind::Binary, std::string("\x0A\xFF\x00", 3));
  HiveKey key = 0;
  ASSERT_EQ(hive.openKey("K", access::kAllValueRights, &key), HiveStatus::Success);
  std::uint8_t buffer[8] = {};
  ValueKind kind{};
  // The size goes in as the room in the buffer and comes back as the bytes needed: 2 goes in, 3
  // comes back with MoreData.
  std::uint32_t size = 2;
  EXPECT_EQ(hive.queryValue(key, "v", &kind, buffer, &size), HiveStatus::MoreData);
  EXPECT_EQ(size, 3u);
  // The call before has overwritten size, so the room has to be set again before the next query.
  size = sizeof buffer;
  ASSERT_EQ(hive.queryValue(key, "v", &kind, buffer, &size), HiveStatus::Success);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(buffer[0], 0x0A);
  EXPECT_EQ(buffer[1], 0xFF);
  EXPECT_EQ(buffer[2], 0x00);
  EXPECT_EQ(hive.queryValue(key, "missing", &kind, nullptr, &size), HiveStatus::NotFound);
  // An empty value has size 0 and is still there.
  ASSERT_EQ(hive.setValue(key, "empty", ValueKind::Sz, nullptr, 0), HiveStatus::Success);
  // Success with size 0 is what tells an empty value from a missing one, which gives NotFound.
  ASSERT_EQ(hive.queryValue(key, "empty", &kind, nullptr, &size), HiveStatus::Success);
  EXPECT_EQ(size, 0u);
  hive.closeKey(key);
}

TYPED_TEST(HiveRules, AHandleDoesOnlyWhatItsRightsAllow) {
  auto& hive = *this->hive_;
  putRaw(hive, "K", "v", ValueKind::Sz, "x");
  HiveKey readOnly = 0, writeOnly = 0;
  ASSERT_EQ(hive.openKey("K", access::kQueryValue, &readOnly), HiveStatus::Success);
  ASSERT_EQ(hive.openKey("K", access::kSetValue, &writeOnly), HiveStatus::Success);
  ValueKind kind{};
  std::uint32_t size = 0;
  const std::uint8_t y = 'y';
  EXPECT_EQ(hive.setValue(readOnly, "v", ValueKind::Sz, &y, 1), HiveStatus::AccessDenied);
  EXPECT_EQ(hive.queryValue(writeOnly, "v", &kind, nullptr, &size), HiveStatus::AccessDenied);
  EXPECT_EQ(hive.closeKey(readOnly), HiveStatus::Success);
  // A closed handle is no longer known, so closing or using it again is reported and does nothing.
  // 0 is never a handle, which is why the tests can start from it.
  EXPECT_EQ(hive.closeKey(readOnly), HiveStatus::InvalidHandle);
  EXPECT_EQ(hive.queryValue(readOnly, "v", &kind, nullptr, &size), HiveStatus::InvalidHandle);
  EXPECT_EQ(hive.queryValue(0, "v", &kind, nullptr, &size), HiveStatus::InvalidHandle);
  hive.closeKey(writeOnly);
}

TYPED_TEST(HiveRules, MissingAndMalformedKeysOpenNothing) {
  auto& hive = *this->hive_;
  ASSERT_EQ(hive.createKey("A\\B"), HiveStatus::Success);
  // The odd starting value shows that a failed open sets the handle to 0 and does not leave an old
  // number behind.
  HiveKey key = 99;
  EXPECT_EQ(hive.openKey("A\\C", access::kAllValueRights, &key), HiveStatus::NotFound);
  EXPECT_EQ(key, 0u);
  // The doubled backslash leaves an empty name in the middle. That is an error in the path itself
  // and is not read as A\B, which exists.
  EXPECT_EQ(hive.openKey("A\\\\B", access::kAllValueRights, &key), HiveStatus::InvalidParameter);
  EXPECT_EQ(hive.createKey("A\\\\B"), HiveStatus::InvalidParameter);
  EXPECT_EQ(hive.deleteKey("A\\C"), HiveStatus::NotFound);
  // The empty path means the root of the hive, which cannot be deleted.
  EXPECT_EQ(hive.deleteKey(""), HiveStatus::AccessDenied);
  EXPECT_EQ(hive.deleteValue("A\\B", "none"), HiveStatus::NotFound);
}

TYPED_TEST(HiveRules, DeletingAKeyTakesEverythingBelowAndStopsItsHandles) {
  auto& hive = *this->hive_;
  putRaw(hive, "A\\B\\C", "deep", ValueKind::Sz, "1");
  putRaw(hive, "A\\B", "mid", ValueKind::Sz, "2");
  putRaw(hive, "A", "top", ValueKind::Sz, "3");
  HiveKey open = 0;
  ASSERT_EQ(hive.openKey("A\\B", access::kAllValueRights, &open), HiveStatus::Success);
  // The delete is spelled in another case than the open handle's key and must still hit it, along
  // with C below it.
  ASSERT_EQ(hive.deleteKey("a\\b"), HiveStatus::Success);
  HiveKey key = 0;
  EXPECT_EQ(hive.openKey("A\\B\\C", access::kQueryValue, &key), HiveStatus::NotFound);
  const std::uint8_t x = 'x';
  // The handle itself is still open, so the answer is KeyDeleted and not InvalidHandle, and it
  // still has to be closed at the end.
  EXPECT_EQ(hive.setValue(open, "mid", ValueKind::Sz, &x, 1), HiveStatus::KeyDeleted);
  EXPECT_TRUE(getRaw(hive, "A", "top").found);
  // A key of the same name created again starts empty.
  ASSERT_EQ(hive.createKey("A\\B"), HiveStatus::Success);
  // Had the delete left the old values behind, mid would show up again here.
  EXPECT_FALSE(getRaw(hive, "A\\B", "mid").found);
  hive.closeKey(open);
}

// A handle to a deleted key must never reach a key made after it, wherever that one lives and
// whatever its name: the stale handle's writes would land in a key nobody meant.
TYPED_TEST(HiveRules, AHandleToADeletedKeyNeverReachesAKeyMadeAfterIt) {
  auto& hive = *this->hive_;
  ASSERT_EQ(hive.createKey("A"), HiveStatus::Success);
  // The two later keys catch two mistakes. C is the next key made after the delete, so it could
  // receive the deleted key's number if numbers were given out again. A\B has the old path, so a
  // handle that remembered just its path would find it.
  for (const char* later : {"C", "A\\B"}) {
    SCOPED_TRACE(later);
    ASSERT_EQ(hive.createKey("A\\B"), HiveStatus::Success);
    HiveKey stale = 0;
    ASSERT_EQ(hive.openKey("A\\B", access::kAllValueRights, &stale), HiveStatus::Success);
    ASSERT_EQ(hive.deleteKey("A\\B"), HiveStatus::Success);
    ASSERT_EQ(hive.createKey(later), HiveStatus::Success);
    putRaw(hive, later, "kept", ValueKind::Sz, "mine");
    const std::uint8_t x = 'x';
    EXPECT_EQ(hive.setValue(stale, "stray", ValueKind::Sz, &x, 1), HiveStatus::KeyDeleted);
    // The value kept exists in the later key, so a handle that reached it would overwrite "mine".
    EXPECT_EQ(hive.setValue(stale, "kept", ValueKind::Sz, &x, 1), HiveStatus::KeyDeleted);
    ValueKind kind{};
    std::uint32_t size = 0;
    // The query has to fail, but the test leaves open with which status.
    EXPECT_NE(hive.queryValue(stale, "kept", &kind, nullptr, &size), HiveStatus::Success);
    EXPECT_FALSE(getRaw(hive, later, "stray").found);
    EXPECT_EQ(getRaw(hive, later, "kept").bytes, "mine");
    hive.closeKey(stale);
    // Removing the later key leaves A alone, so the second round starts like the first.
    ASSERT_EQ(hive.deleteKey(later), HiveStatus::Success);
  }
}

// ---- the file ------------------------------------------------------------------------------

TEST(HiveFile, AMissingFileIsNotFoundAndNeverCreatedByReaders) {
  TempFolder dir;
  const std::string path = dir.file("hive.db");
  // Opening without the flag gives a usable object even though there is no file; the calls on it
  // report NotFound.
  auto hive = platform::openSqliteHive(path);
  HiveKey key = 0;
  EXPECT_EQ(hive->openKey("Software", access::kAllValueRights, &key), HiveStatus::NotFound);
  // Creating a key must not create the file either, which the stat below confirms.
  EXPECT_EQ(hive->createKey("Software"), HiveStatus::NotFound);
  struct stat st {};
  EXPECT_NE(::stat(path.c_str(), &st), 0);
  // Created later by the administrator, it is found by the same object.
  ASSERT_EQ(platform::openSqliteHive(path, true)->createKey("Software"), HiveStatus::Success);
  // The earlier failures must not be remembered: the object has to look for its file again at a
  // later call.
  EXPECT_EQ(hive->openKey("Software", access::kAllValueRights, &key), HiveStatus::Success);
  hive->closeKey(key);
}

TEST(HiveFile, ValuesSurviveReopeningWithTheirKindsAndBytes) {
  TempFolder dir;
  const std::string path = dir.file("hive.db");
  {
    // The first hive is closed at the end of this block, so what is read afterwards can only come
    // from the file.
    auto hive = platform::openSqliteHive(path, true);
    // The zero in the middle must survive, so the text has to be stored by its length.
    putRaw(*hive, "K", "sz", ValueKind::Sz, std::string("a\0b", 3));
    putRaw(*hive, "K", "dword", ValueKind::Dword, std::string("\xFF\xFF\xFF\xFF", 4));
    putRaw(*hive, "K", "expand", ValueKind::ExpandSz, "%TEMP%");
  }
  auto hive = platform::openSqliteHive(path);
  const RawValue sz = getRaw(*hive, "k", "SZ");
  EXPECT_EQ(sz.kind, ValueKind::Sz);
  EXPECT_EQ(sz.bytes, std::string("a\0b", 3));
  EXPECT_EQ(getRaw(*hive, "K", "dword").bytes, std::string("\xFF\xFF\xFF\xFF", 4));
  EXPECT_EQ(getRaw(*hive, "K", "expand").kind, ValueKind::ExpandSz);
}

TEST(HiveFile, AReplacedOrRemovedFileIsFollowedAndOldHandlesStop) {
  TempFolder dir;
  const std::string path = dir.file("hive.db");
  auto hive = platform::openSqliteHive(path, true);
  putRaw(*hive, "Old", "v", ValueKind::Sz, "old");
  HiveKey stale = 0;
  ASSERT_EQ(hive->openKey("Old", access::kAllValueRights, &stale), HiveStatus::Success);
  {
    // The block closes the second hive before its file is moved into place.
    auto other = platform::openSqliteHive(dir.file("restored.db"), true);
    putRaw(*other, "New", "v", ValueKind::Sz, "new");
  }
  // The rename puts another file under the same path, while the hive may still hold the old one
  // open. The next call has to notice that the path now leads elsewhere.
  ASSERT_EQ(std::rename(dir.file("restored.db").c_str(), path.c_str()), 0);
  EXPECT_EQ(getRaw(*hive, "New", "v").bytes, "new");
  EXPECT_FALSE(getRaw(*hive, "Old", "v").found);
  // The handle opened on the old file must not reach a key of the new one.
  const std::uint8_t x = 'x';
  EXPECT_EQ(hive->setValue(stale, "v", ValueKind::Sz, &x, 1), HiveStatus::KeyDeleted);
  hive->closeKey(stale);
  // Removed, a reader finds nothing rather than the unlinked file.
  auto reader = platform::openSqliteHive(path);
  EXPECT_TRUE(getRaw(*reader, "New", "v").found);
  // Linux keeps a removed file readable for whoever has it open, so the reader must check the path
  // and not rely on its open file.
  ASSERT_EQ(std::remove(path.c_str()), 0);
  HiveKey key = 0;
  EXPECT_EQ(reader->openKey("New", access::kAllValueRights, &key), HiveStatus::NotFound);
}

// A handle opened just before the file was replaced or removed must not report a write as stored
// into the file nobody will read again.
TEST(HiveFile, AWriteThroughAHandleOnAReplacedOrRemovedFileFails) {
  TempFolder dir;
  const std::string path = dir.file("hive.db");
  auto hive = platform::openSqliteHive(path, true);
  // The restored file below has the same key and value name, so looking up the handle's path again
  // would find a match and overwrite the wrong value.
  putRaw(*hive, "K", "v", ValueKind::Sz, "old");
  const std::uint8_t x = 'x';
  HiveKey key = 0;
  ASSERT_EQ(hive->openKey("K", access::kAllValueRights, &key), HiveStatus::Success);
  {
    auto restored = platform::openSqliteHive(dir.file("restored.db"), true);
    putRaw(*restored, "K", "v", ValueKind::Sz, "restored");
  }
  ASSERT_EQ(std::rename(dir.file("restored.db").c_str(), path.c_str()), 0);
  // No other call comes between the rename and this write, so the write itself has to discover the
  // change. In the test above a query came first.
  EXPECT_NE(hive->setValue(key, "v", ValueKind::Sz, &x, 1), HiveStatus::Success);
  hive->closeKey(key);
  EXPECT_EQ(getRaw(*hive, "K", "v").bytes, "restored");

  ASSERT_EQ(hive->openKey("K", access::kAllValueRights, &key), HiveStatus::Success);
  ASSERT_EQ(std::remove(path.c_str()), 0);
  // The same holds when the path leads to no file at all: the write must not report success.
  EXPECT_NE(hive->setValue(key, "v", ValueKind::Sz, &x, 1), HiveStatus::Success);
  hive->closeKey(key);
}

TEST(HiveFile, TheProcessHiveFollowsTarnHiveAndAScopedHiveReplacesIt) {
  TempFolder dir;
  const std::string path = dir.file("env.db");
  ASSERT_EQ(platform::openSqliteHive(path, true)->createKey("FromEnv"), HiveStatus::Success);
  ScopedEnv hiveSetting("TARN_HIVE", path);
  EXPECT_EQ(platform::hivePath(), path);
  HiveKey key = 0;
  // The key is found in another case, and the handle is closed through a second call of
  // defaultHive, which must therefore reach the same hive.
  EXPECT_EQ(platform::defaultHive()->openKey("fromenv", access::kQueryValue, &key),
            HiveStatus::Success);
  platform::defaultHive()->closeKey(key);
  {
    // The replacement is an empty hive in memory, so the key found a moment ago is missing while
    // the scope lasts.
    platform::ScopedHive scoped(std::make_shared<test::MemoryHive>());
    EXPECT_EQ(platform::defaultHive()->openKey("fromenv", access::kQueryValue, &key),
              HiveStatus::NotFound);
  }
  hiveSetting.set("");
  EXPECT_EQ(platform::hivePath(), std::string(platform::kDefaultHivePath));
}

}  // namespace
}  // namespace tarn::platform
