// The editor frmEdit: a new policy (shown modally from the main window) or a stored one (one
// window per policy, side by side). It is the core's PolicyEditorView: the core fills it, adds
// criteria and saves what it shows.
#pragma once

#include <QWidget>
#include <functional>

#include "policy_manager/core/policy_manager.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;

namespace tarn::policy::gui {

class frmEdit : public QWidget, public PolicyEditorView {
  Q_OBJECT
 public:
  // `onUnload` runs when the window goes (the main window refreshes its list then).
  frmEdit(PolicyManager& core, std::function<void()> onUnload);
  ~frmEdit() override;

  void setPolicyName(const std::string& name) { policyName_ = name; }

  // ---- PolicyEditorView ----
  std::string policyName() const override { return policyName_; }
  std::vector<std::string>& criteria() override { return criteria_; }
  void setNameText(const std::string& text) override;
  void setDestinationText(const std::string& text) override;
  void setPreserveHierarchy(bool checked) override;
  void addCriterionEntry(const std::string& criterion) override;
  void setSaveEnabled(bool enabled) override;
  std::string fieldText() const override;
  std::string operatorText() const override;
  std::string valueText() const override;
  void setValueText(const std::string& text) override;
  void setBusy(bool busy) override;

 signals:
  void unloaded();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void cboField_Click();
  void cmdSave_Click();
  void cmdCancel_Click();
  void mnuRootRemove_Click();

  PolicyManager& core_;
  std::function<void()> onUnload_;
  std::string policyName_;
  std::vector<std::string> criteria_;
  int busyDepth_ = 0;

  QLabel* Label5;
  QLineEdit* txtName;
  QLabel* Label6;
  QLineEdit* txtDestination;
  QCheckBox* chkPreserveHeirarchy;
  QLabel* Label1;
  QLabel* Label2;
  QComboBox* cboField;
  QComboBox* cboOperator;
  QLineEdit* txtValue;
  QPushButton* cmdAdd;
  QLabel* Label3;
  QListWidget* lstDefinition;
  QPushButton* cmdSave;
  QPushButton* cmdCancel;
  QMenu* mnuRoot;
};

}  // namespace tarn::policy::gui
