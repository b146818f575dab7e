// GetGUIDField in its three copies: the same text for a binary column, each copy's own result
// when anything fails, over a recordset double and over a real recordset of the embedded engine.
#include "registry/guid_field.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/ado/ado.h"
#include "registry/brantel.h"
#include "registry/tarn_registry.h"
#include "tests/registry/registry_test_support.h"

namespace tarn::registry::testing {
namespace {

using runtime::Bytes;
using runtime::VariantArray;

struct Copy {
  const char* name;
  Variant (*call)(const Variant& rs, const Variant& field);
};

const Copy kCopies[] = {
    {"TarnRegistry",
     [](const Variant& rs, const Variant& f) { return guidFieldTarnRegistry(rs, f); }},
    {"Brantel", [](const Variant& rs, const Variant& f) { return guidFieldBrantel(rs, f); }},
    {"Ferrow", [](const Variant& rs, const Variant& f) { return guidFieldFerrow(rs, f); }},
};

void PrintTo(const Copy& c, std::ostream* os) {
  *os << c.name;
}

class GuidField : public ::testing::TestWithParam<Copy> {};
INSTANTIATE_TEST_SUITE_P(ThreeCopies, GuidField, ::testing::ValuesIn(kCopies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(GuidField, BytesGiveTwoUpperCaseDigitsEachInStoredOrder) {
  Bytes guid(16);
  for (int i = 0; i < 16; ++i) guid[i] = static_cast<std::uint8_t>(i * 17);
  struct Case {
    Bytes bytes;
    const char* text;
  } cases[] = {
      {{0x0A, 0xFF, 0x00}, "0AFF00"},
      {{0x05}, "05"},
      {{}, ""},
      {Bytes(10, 0xAB), "ABABABABABABABABABAB"},
      {guid, "00112233445566778899AABBCCDDEEFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Variant rs = recordsetWith("ID", c.bytes);
    EXPECT_EQ(GetParam().call(rs, "ID"), Variant(c.text));
    EXPECT_EQ(GetParam().call(rs, "id"), Variant(c.text));  // twice on the same row, any case
  }
}

// Per copy: what a failure gives (decimal error number, or empty for Ferrow).
struct Failure {
  const char* what;
  Variant rs;
  Variant field;
  const char* tarnRegistry;
  const char* brantel;
};

TEST_P(GuidField, FailuresGiveEachCopysOwnResultAndNothingBuilt) {
  auto atEnd = std::make_shared<FakeRecordset>(std::map<std::string, Variant>{}, true);
  const Failure cases[] = {
      {"missing field", recordsetWith("ID", Bytes{1, 2}), "NoSuchField", "3265", "3265"},
      {"no current row", Variant(runtime::ObjectRef(atEnd)), "ID", "3021", "3021"},
      {"null value", recordsetWith("ID", Variant::null()), "ID", "94", "13"},
      {"a number", recordsetWith("ID", std::int32_t{7}), "ID", "13", "13"},
      {"a date", recordsetWith("ID", runtime::Date{36000}), "ID", "13", "13"},
      {"text", recordsetWith("ID", "0AFF"), "ID", "13", "13"},
      {"not a recordset", Variant("rs"), "ID", "424", "424"},
      {"nothing at all", Variant(), "ID", "424", "424"},
  };
  for (const Failure& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string copy = GetParam().name;
    const char* expected = copy == "TarnRegistry" ? c.tarnRegistry
                           : copy == "Brantel"    ? c.brantel
                                                  : "";
    EXPECT_EQ(GetParam().call(c.rs, c.field), Variant(expected));
  }
}

TEST(GuidFieldCopies, VariantArraysAreIndexedByBrantelAndConvertedLikeBytesByFerrow) {
  const Variant small =
      recordsetWith("ID", VariantArray{Variant(std::int32_t{10}), Variant(255.0), Variant("5")});
  EXPECT_EQ(guidFieldTarnRegistry(small, "ID"), Variant("13"));  // not a byte array
  EXPECT_EQ(guidFieldBrantel(small, "ID"), Variant("0AFF05"));
  EXPECT_EQ(guidFieldFerrow(small, "ID"), Variant("0AFF05"));
  // Elements beyond a byte: Brantel writes all their digits, Ferrow fails with the empty text.
  const Variant wide =
      recordsetWith("ID", VariantArray{Variant(std::int32_t{256}), Variant(std::int16_t{-1})});
  EXPECT_EQ(guidFieldBrantel(wide, "ID"), Variant("100FFFF"));
  EXPECT_EQ(guidFieldFerrow(wide, "ID"), Variant(""));
  const Variant withNull =
      recordsetWith("ID", VariantArray{Variant(std::int32_t{1}), Variant::null()});
  EXPECT_EQ(guidFieldBrantel(withNull, "ID"), Variant("94"));
  EXPECT_EQ(guidFieldFerrow(withNull, "ID"), Variant(""));
}

TEST(GuidFieldCopies, TheComponentsCallTheirOwnCopyByName) {
  const Variant rs = recordsetWith("ID", VariantArray{Variant(std::int32_t{1})});
  brantel::cInterface brantel(std::make_shared<test::MemoryHive>(), nullptr);
  tarnregistry::cInterface tarnRegistry(std::make_shared<test::MemoryHive>(), nullptr);
  EXPECT_EQ(brantel.call("GetGUIDField", {rs, "ID"}), Variant("01"));
  EXPECT_EQ(tarnRegistry.call("GetGUIDField", {rs, "ID"}), Variant("13"));
}

// ---- a real recordset ------------------------------------------------------------------------

class GuidFieldOverTheEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = std::make_shared<ado::Connection>();
    connection_->Open("Provider=TarnEmbedded;Data Source=" + dir_.file("catalogue.db") +
                      ";Create=True");
    connection_->Execute(
        "CREATE TABLE [dbo].[STORAGEPOLICY] ([ID] binary (16) NOT NULL, [Short] binary (10) "
        "NULL, [Tiny] varbinary (8) NULL, [Name] varchar (50) NULL) ON [PRIMARY]");
    connection_->Execute(
        "INSERT INTO STORAGEPOLICY (ID, Short, Tiny, Name) VALUES "
        "(0x00112233445566778899AABBCCDDEEFF, 0x0AFF00, 0x05, 'p')");
    recordset_ = connection_->Execute("SELECT ID, Short, Tiny, Name FROM STORAGEPOLICY");
  }
  void TearDown() override {
    if (recordset_) recordset_->Close();
    if (connection_) connection_->Close();
  }

  TempFolder dir_;
  std::shared_ptr<ado::Connection> connection_;
  std::shared_ptr<ado::Recordset> recordset_;
};

TEST_F(GuidFieldOverTheEngine, BinaryColumnsGiveTheSameTextInEveryCopy) {
  const Variant rs{runtime::ObjectRef(recordset_)};
  for (const Copy& copy : kCopies) {
    SCOPED_TRACE(copy.name);
    EXPECT_EQ(copy.call(rs, "ID"), Variant("00112233445566778899AABBCCDDEEFF"));
    // binary(10) is padded with zeros to its ten bytes: twenty digits.
    EXPECT_EQ(copy.call(rs, "Short"), Variant("0AFF0000000000000000"));
    EXPECT_EQ(copy.call(rs, "Tiny"), Variant("05"));
    EXPECT_EQ(copy.call(rs, std::int32_t{0}), Variant("00112233445566778899AABBCCDDEEFF"));
  }
  EXPECT_EQ(guidFieldTarnRegistry(rs, "Missing"), Variant("3265"));
  EXPECT_EQ(guidFieldBrantel(rs, "Missing"), Variant("3265"));
  EXPECT_EQ(guidFieldFerrow(rs, "Missing"), Variant(""));
  recordset_->MoveNext();  // past the only row
  EXPECT_EQ(guidFieldBrantel(rs, "ID"), Variant("3021"));
  EXPECT_EQ(guidFieldFerrow(rs, "ID"), Variant(""));
}

}  // namespace
}  // namespace tarn::registry::testing
