// What the policy manager's core needs of its windows, as small interfaces: the main window's
// policy list, a drop-down list, and the editor window with its fields and criteria. The Qt
// windows implement them; tests implement them with plain containers.
#pragma once

#include <string>
#include <vector>

namespace tarn::policy {

// The main window's list box lstDefs: policy names only.
class PolicyListView {
 public:
  virtual ~PolicyListView() = default;
  virtual void clear() = 0;
  virtual void addName(const std::string& name) = 0;
};

// A drop-down list without typing (cboField, cboOperator).
class ChoiceListView {
 public:
  virtual ~ChoiceListView() = default;
  virtual void addEntry(const std::string& text) = 0;
  virtual void selectFirst() = 0;
};

// One editor window (frmEdit). The criteria collection and the list lstDefinition hold the same
// texts in the same order; the core changes both.
class PolicyEditorView {
 public:
  virtual ~PolicyEditorView() = default;
  // The name under which the policy was opened; empty for a new policy.
  virtual std::string policyName() const = 0;
  virtual std::vector<std::string>& criteria() = 0;

  virtual void setNameText(const std::string& text) = 0;
  virtual void setDestinationText(const std::string& text) = 0;
  virtual void setPreserveHierarchy(bool checked) = 0;
  virtual void addCriterionEntry(const std::string& criterion) = 0;
  virtual void setSaveEnabled(bool enabled) = 0;

  // The pieces of the next criterion: the text of cboField, the text of the selected entry of
  // cboOperator, and txtValue as typed.
  virtual std::string fieldText() const = 0;
  virtual std::string operatorText() const = 0;
  virtual std::string valueText() const = 0;
  virtual void setValueText(const std::string& text) = 0;
  // The hourglass pointer while true.
  virtual void setBusy(bool busy) = 0;
};

}  // namespace tarn::policy
