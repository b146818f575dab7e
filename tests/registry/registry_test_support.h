// Shared pieces of the registry tests: raw hive values (from tests/support/hive_values.h),
// printing of values, and a recordset double whose Fields/Item/Value members are reached by name
// like the real recordset's.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/com/object.h"
#include "common/runtime/conversions.h"
#include "common/runtime/error.h"
#include "common/runtime/variant.h"
#include "platform/hive.h"
#include "tests/support/hive_values.h"
#include "tests/support/memory_hive.h"
#include "tests/support/temp_folder.h"
#include "tests/support/variant_print.h"

namespace tarn::registry::testing {

using runtime::Variant;
using test::ScopedEnv;
using test::TempFolder;

// The keys every component test starts from.
inline constexpr const char* kTarnKey = "Software\\Corvane\\Tarn";
inline constexpr const char* kCustomKey = "Software\\Corvane\\Tarn\\Custom";

using test::getRaw;
using test::putRaw;
using test::RawValue;

// ---- a recordset double: one current row, or none -----------------------------------------
class FakeField : public com::Object {
 public:
  explicit FakeField(Variant value) : value_(std::move(value)) {}
  std::string progId() const override { return "Fake.Field"; }
  const com::MemberTable& memberTable() const override {
    static const com::MemberTable t =
        com::MemberTable::Builder<FakeField>()
            .property(
                "Value", [](FakeField& f) { return f.value_; }, nullptr)
            .build();
    return t;
  }

 private:
  Variant value_;
};

class FakeRecordset : public com::Object {
 public:
  // `row` empty with atEnd: a recordset past its last row.
  explicit FakeRecordset(std::map<std::string, Variant> row, bool atEnd = false)
      : row_(std::move(row)), atEnd_(atEnd) {}
  int itemCalls = 0;

  Variant item(const Variant& name) {
    ++itemCalls;
    if (atEnd_) {
      throw runtime::RuntimeError(3021,
                                  "Either BOF or EOF is True, or the current record has been "
                                  "deleted. Requested operation requires a current record.");
    }
    const auto it = row_.find(runtime::toLowerAscii(runtime::toText(name)));
    if (it == row_.end()) {
      throw runtime::RuntimeError(3265,
                                  "Item cannot be found in the collection corresponding to the "
                                  "requested name or ordinal.");
    }
    return Variant(runtime::ObjectRef(std::make_shared<FakeField>(it->second)));
  }

  std::string progId() const override { return "Fake.Recordset"; }
  const com::MemberTable& memberTable() const override {
    // Fields with no argument gives this same object standing in as the Fields collection.
    static const com::MemberTable t =
        com::MemberTable::Builder<FakeRecordset>()
            .method("Fields", 0, 1,
                    [](FakeRecordset& r, com::MemberTable::Args a) {
                      return a.empty() ? Variant(r.shared_from_this()) : r.item(a[0]);
                    })
            .method("Item", 1, 1,
                    [](FakeRecordset& r, com::MemberTable::Args a) { return r.item(a[0]); })
            .build();
    return t;
  }

 private:
  std::map<std::string, Variant> row_;  // lower-case column name -> value
  bool atEnd_;
};

inline Variant recordsetWith(const std::string& column, Variant value) {
  return Variant(runtime::ObjectRef(std::make_shared<FakeRecordset>(
      std::map<std::string, Variant>{{runtime::toLowerAscii(column), std::move(value)}})));
}

}  // namespace tarn::registry::testing
