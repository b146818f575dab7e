// Test doubles for the policy manager's core: a Prompter that records every box and answers
// questions from a script, and plain-container stand-ins for the windows' lists and editor.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "policy_manager/core/prompter.h"
#include "policy_manager/core/views.h"

namespace tarn::policy::testing {

// The files a pass of these tests has in flight: as the file system suggests (0, which is one for
// the test doubles), or several where the tests are built again as policy_core_jobs_tests. A pass
// with several must leave the same log, order, counts and exit as one with one.
#ifndef TARN_TEST_PASS_JOBS
#define TARN_TEST_PASS_JOBS 0
#endif
inline constexpr std::size_t kTestPassJobs = TARN_TEST_PASS_JOBS;

struct Shown {
  std::string text;
  std::string title;
  Icon icon;
  Buttons buttons;
  friend bool operator==(const Shown&, const Shown&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Shown& s) {
  return os << "{\"" << s.text << "\", \"" << s.title << "\", icon " << static_cast<int>(s.icon)
            << ", buttons " << static_cast<int>(s.buttons) << "}";
}

class RecordingPrompter : public Prompter {
 public:
  Answer show(const std::string& text, const std::string& title, Icon icon,
              Buttons buttons) override {
    shown.push_back({text, title, icon, buttons});
    if (buttons == Buttons::OK) return Answer::OK;
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      return Answer::No;
    }
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void programEnding() override { ++endings; }

  std::vector<Shown> shown;
  std::deque<Answer> answers;
  int endings = 0;
};

class ListDouble : public PolicyListView, public ChoiceListView {
 public:
  void clear() override { entries.clear(); }
  void addName(const std::string& name) override { entries.push_back(name); }
  void addEntry(const std::string& text) override { entries.push_back(text); }
  void selectFirst() override { selected = 0; }
  std::vector<std::string> entries;
  int selected = -1;
};

class EditorDouble : public PolicyEditorView {
 public:
  std::string policyName() const override { return name; }
  std::vector<std::string>& criteria() override { return collection; }
  void setNameText(const std::string& text) override { nameBox = text; }
  void setDestinationText(const std::string& text) override { destinationBox = text; }
  void setPreserveHierarchy(bool checked) override {
    preserve = checked;
    saveEnabled = true;  // ticking the box enables Save, as the window does
  }
  void addCriterionEntry(const std::string& criterion) override {
    listEntries.push_back(criterion);
  }
  void setSaveEnabled(bool enabled) override { saveEnabled = enabled; }
  std::string fieldText() const override { return field; }
  std::string operatorText() const override { return op; }
  std::string valueText() const override { return value; }
  void setValueText(const std::string& text) override { value = text; }
  void setBusy(bool b) override { busy = b; }

  std::string name, nameBox, destinationBox, field, op, value;
  bool preserve = false, saveEnabled = false, busy = false;
  std::vector<std::string> collection, listEntries;
};

}  // namespace tarn::policy::testing
