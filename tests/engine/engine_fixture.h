// A fresh embedded catalogue file per test, with helpers that run a text and collect what came
// back: every result's rows, or the rows affected.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/ado/embedded_provider.h"
#include "common/runtime/conversions.h"

namespace tarn::ado::embedded::testing {

using runtime::Variant;
using Rows = std::vector<std::vector<Variant>>;

inline std::string makeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarn-embedded-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return buf.data();
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTempDir();
    file_ = dir_ + "/catalogue.db";
    session_ = openDatabase(file_, OpenMode::Create);
  }
  void TearDown() override {
    session_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The rows of the first rowset of `sql`.
  Rows query(const std::string& sql) {
    auto r = session_->execute(sql);
    while (!r->hasRowset()) {
      if (!r->nextResult()) return {};
    }
    Rows rows;
    std::vector<Variant> row;
    while (r->fetch(row)) rows.push_back(row);
    return rows;
  }
  std::vector<Column> columns(const std::string& sql) {
    auto r = session_->execute(sql);
    while (!r->hasRowset() && r->nextResult()) {
    }
    return r->columns();
  }
  // The rows affected reported for the first result.
  std::int64_t run(const std::string& sql) { return session_->execute(sql)->rowsAffected(); }
  // The first message of the failure of `sql`, also one met reading its rows; "" when it
  // succeeds.
  std::string failure(const std::string& sql, std::int32_t* number = nullptr) {
    try {
      auto r = session_->execute(sql);
      std::vector<Variant> row;
      do {
        while (r->hasRowset() && r->fetch(row)) {
        }
      } while (r->nextResult());
    } catch (const DatabaseError& e) {
      if (number) *number = e.number();
      return e.description();
    }
    return "";
  }
  // Every value of every row of the first rowset, '|' between values and "; " between rows.
  std::string rows(const std::string& sql) {
    std::string out;
    for (const auto& row : query(sql)) {
      if (!out.empty()) out += "; ";
      for (std::size_t k = 0; k < row.size(); ++k)
        out += (k ? "|" : "") + runtime::displayText(row[k]);
    }
    return out;
  }
  std::string text(const std::string& sql) {
    auto rows = query(sql);
    if (rows.empty() || rows[0].empty()) return "<no row>";
    return runtime::displayText(rows[0][0]);
  }

  std::string dir_, file_;
  std::unique_ptr<Session> session_;
};

}  // namespace tarn::ado::embedded::testing
