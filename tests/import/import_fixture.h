// Shared pieces of the import component's tests: a fresh catalogue on the embedded engine in a
// folder of the test's own, opened the way a page opens it, with its rows read back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "common/ado/ado.h"
#include "common/runtime/conversions.h"
#include "common/runtime/error.h"
#include "tests/reports/catalogue_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/variant_print.h"

namespace tarn::ferrow::testing {

using runtime::Variant;
using Rows = reports::fixture::Rows;

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connectionString_ =
        "Provider=TarnEmbedded;Data Source=" + folder_.file("catalogue.db") + ";Create=True";
    db_ = std::make_shared<ado::Connection>();
    db_->Open(connectionString_);
    for (const std::string& batch : reports::fixture::catalogueBatches()) db_->Execute(batch);
  }

  // The connection as a page hands it to a component.
  Variant conn() const { return Variant(runtime::ObjectRef(db_)); }
  Rows rows(const std::string& sql) { return reports::fixture::queryRows(*db_, sql); }

  test::TempFolder folder_;
  std::string connectionString_;
  std::shared_ptr<ado::Connection> db_;
};

}  // namespace tarn::ferrow::testing
