// The editor window.
#include "policy_manager/gui/frm_edit.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <algorithm>

#include "policy_manager/gui/busy.h"
#include "policy_manager/gui/twips.h"

namespace tarn::policy::gui {

namespace {

// cboField and cboOperator as the core fills them.
class ComboChoices : public ChoiceListView {
 public:
  // The box is borrowed: the window owns it, and this adapter lives just as long as the
  // constructor needs it.
  explicit ComboChoices(QComboBox* box) : box_(box) {}
  void addEntry(const std::string& text) override { box_->addItem(QString::fromStdString(text)); }
  // Qt makes the first entry added to an empty box current by itself, so after a normal fill this
  // changes nothing and sends no further signal.
  void selectFirst() override { box_->setCurrentIndex(0); }

 private:
  QComboBox* box_;
};

// Makes a named child at a position given in twips. The parent owns the widget, so nothing here
// deletes it.
template <class Widget>
Widget* control(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* widget = new Widget(parent);
  widget->setObjectName(name);
  place(widget, left, top, width, height);
  return widget;
}

QLabel* label(QWidget* parent, const char* name, const char* text, int left, int top, int width,
              int height) {
  auto* widget = control<QLabel>(parent, name, left, top, width, height);
  widget->setText(text);
  return widget;
}

}  // namespace

// The core is kept by reference and must outlive the window. Signals are connected before the core
// fills the drop-down lists, so the first entry put into cboField already runs cboField_Click and
// gives txtValue its hint.
frmEdit::frmEdit(PolicyManager& core, std::function<void()> onUnload)
    : QWidget(nullptr, Qt::Window), core_(core), onUnload_(std::move(onUnload)) {
  setObjectName("frmEdit");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Create / Edit Storage Policy");
  setFont(windowFont());
  setWindowTwips(this, 7095, 5670);

  Label5 = label(this, "Label5", "Name of Policy:", 120, 120, 2055, 255);
  txtName = control<QLineEdit>(this, "txtName", 120, 360, 6855, 285);
  Label6 = label(this, "Label6", "Destination Location for Files Matching this Policy:", 120, 720,
                 3855, 255);
  txtDestination = control<QLineEdit>(this, "txtDestination", 120, 960, 6855, 285);
  chkPreserveHeirarchy = control<QCheckBox>(this, "chkPreserveHeirarchy", 120, 1440, 4335, 255);
  chkPreserveHeirarchy->setText("Maintain Directory Structure When Moving Files");
  Label1 = label(this, "Label1", "Field To Sort By:", 120, 1800, 1335, 255);
  Label2 = label(this, "Label2", "Sort Value:", 3840, 1800, 1095, 255);
  cboField = control<QComboBox>(this, "cboField", 120, 2040, 2775, 315);
  cboOperator = control<QComboBox>(this, "cboOperator", 3000, 2040, 735, 315);
  txtValue = control<QLineEdit>(this, "txtValue", 3840, 2040, 3135, 285);
  cmdAdd = control<QPushButton>(this, "cmdAdd", 6240, 2400, 735, 285);
  cmdAdd->setText("&Add");
  Label3 = label(this, "Label3", "Fields and Values currently selected:", 120, 2520, 3255, 255);
  lstDefinition = control<QListWidget>(this, "lstDefinition", 120, 2760, 6855, 2205);
  lstDefinition->setSelectionMode(QAbstractItemView::SingleSelection);
  cmdSave = control<QPushButton>(this, "cmdSave", 3600, 5160, 1935, 375);
  cmdSave->setText("&Save Policy");
  cmdSave->setEnabled(false);
  cmdCancel = control<QPushButton>(this, "cmdCancel", 5640, 5160, 1335, 375);
  cmdCancel->setText("&Cancel");

  mnuRoot = new QMenu(this);
  mnuRoot->setObjectName("mnuRoot");
  auto* remove = mnuRoot->addAction("Remove Value");
  remove->setObjectName("mnuRootRemove");
  connect(remove, &QAction::triggered, this, &frmEdit::mnuRootRemove_Click);

  QWidget* order[] = {txtName,  txtDestination, chkPreserveHeirarchy, cboField, cboOperator,
                      txtValue, cmdAdd,         lstDefinition,        cmdSave,  cmdCancel};
  // setTabOrder links one pair at a time, so the pairs have to be set from front to back to form
  // one chain.
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  connect(cboField, &QComboBox::currentIndexChanged, this, &frmEdit::cboField_Click);
  // textEdited reports typing but not setText, so filling the window from the core does not enable
  // Save through these two fields.
  connect(txtName, &QLineEdit::textEdited, this, [this] { setSaveEnabled(true); });
  connect(txtDestination, &QLineEdit::textEdited, this, [this] { setSaveEnabled(true); });
  connect(chkPreserveHeirarchy, &QCheckBox::clicked, this, [this] { setSaveEnabled(true); });
  // The window passes itself as the view; the core reads the three pieces of the criterion through
  // it.
  connect(cmdAdd, &QPushButton::clicked, this, [this] { core_.cmdAdd_Click(*this); });
  connect(cmdSave, &QPushButton::clicked, this, &frmEdit::cmdSave_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frmEdit::cmdCancel_Click);
  // Mouse events of a list arrive at its viewport, not at the list itself, so the filter has to
  // sit there.
  lstDefinition->viewport()->installEventFilter(this);

  // Creation: the field and operator lists, each on its first entry.
  ComboChoices fields(cboField), operators(cboOperator);
  core_.populateFieldList(fields);
  core_.AddOperators(operators);
  // Load.
  chkPreserveHeirarchy->setToolTip(
      "Check this if you want to maintain the directory structure of the file(s)"
      "meeting the criteria of this Storage Policy.  If you leave this box unchecked, all "
      "files will be put into the root folder specified as the Destination Location");
}

// Override cursors form a stack shared by the whole program. Any level this window still holds is
// taken off here, or the hourglass would stay after the window is gone.
frmEdit::~frmEdit() {
  while (busyDepth_ > 0) setBusy(false);
}

void frmEdit::setNameText(const std::string& text) {
  txtName->setText(QString::fromStdString(text));
}

void frmEdit::setDestinationText(const std::string& text) {
  txtDestination->setText(QString::fromStdString(text));
}

void frmEdit::setPreserveHierarchy(bool checked) {
  chkPreserveHeirarchy->setChecked(checked);
  // setChecked does not emit clicked, so the handler connected in the constructor does not run for
  // it.
  setSaveEnabled(true);  // as a click of the box does
}

void frmEdit::addCriterionEntry(const std::string& criterion) {
  lstDefinition->addItem(QString::fromStdString(criterion));
}

// Shared by the handlers of user edits and by the core, through the view interface.
void frmEdit::setSaveEnabled(bool enabled) {
  cmdSave->setEnabled(enabled);
}

std::string frmEdit::fieldText() const {
  return cboField->currentText().toStdString();
}

std::string frmEdit::operatorText() const {
  return cboOperator->currentText().toStdString();
}

std::string frmEdit::valueText() const {
  return txtValue->text().toStdString();
}

void frmEdit::setValueText(const std::string& text) {
  txtValue->setText(QString::fromStdString(text));
}

// Calls may nest, and busyDepth_ counts the levels this window has pushed. After true, true, false
// the depth is 1 and the hourglass stays; one more false removes it. A false at depth 0 is
// ignored, so a cursor pushed by someone else is not popped.
void frmEdit::setBusy(bool busy) {
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ++busyDepth_;
  } else if (busyDepth_ > 0) {
    QApplication::restoreOverrideCursor();
    --busyDepth_;
  }
}

// Runs on each change of the current field, whether by the user or by the core, so the hint
// matches the field shown.
void frmEdit::cboField_Click() {
  txtValue->setToolTip(QString::fromStdString(fieldHint(fieldText())));
}

// Saves criteria_, not the texts of the list, so the two must agree. The hourglass goes on every
// way out, the early return included, because busy is destroyed there.
void frmEdit::cmdSave_Click() {
  BusyCursor busy;
  try {
    // Only an empty text is refused here; a single space passes.
    if (txtName->text().isEmpty() || txtDestination->text().isEmpty()) {
      core_.prompter().show("Please enter a name and destination for the definition",
                            "Missing Data", Icon::Information, Buttons::OK);
      return;
    }
    if (core_.savePolicy(criteria_, txtName->text().toStdString(),
                         txtDestination->text().toStdString(), chkPreserveHeirarchy->isChecked())) {
      core_.prompter().show("Definition Saved", "Operation Successful", Icon::Information,
                            Buttons::OK);
      // What is shown is now stored, so leaving cancels nothing. Save stays off until the next
      // edit enables it again.
      cmdCancel->setText("&Close");
      cmdSave->setEnabled(false);
    } else {
      core_.prompter().show("Unable to Save Definition", "Operation Failed", Icon::Information,
                            Buttons::OK);
    }
  } catch (const runtime::RuntimeError& e) {
    core_.reportFailure(e, "cmdSave_Click method");
  }
}

// Clears the widgets but leaves criteria_ alone, which goes with the window. clear() does not emit
// textEdited, so Save is not enabled on the way. close() then leads to closeEvent and the deletion
// of the window.
void frmEdit::cmdCancel_Click() {
  lstDefinition->clear();
  txtName->clear();
  txtDestination->clear();
  txtValue->clear();
  close();
}

void frmEdit::mnuRootRemove_Click() {
  auto* selected = lstDefinition->currentItem();
  // A list can have a current item that is not selected, so both are checked.
  if (selected == nullptr || !selected->isSelected()) return;  // nothing to remove
  const std::string text = selected->text().toStdString();
  // Only the first of two equal criteria goes.
  auto found = std::find(criteria_.begin(), criteria_.end(), text);
  if (found != criteria_.end()) criteria_.erase(found);
  // The list is rebuilt from criteria_ instead of dropping the selected row, so both hold the same
  // texts in the same order even when equal criteria exist.
  lstDefinition->clear();
  for (const auto& criterion : criteria_) addCriterionEntry(criterion);
  setSaveEnabled(true);
}

// Returning true swallows the right press, so the list never sees it and its selection stays.
// Everything else goes on to the base class.
bool frmEdit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lstDefinition->viewport() && event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::RightButton) {
      // The right button opens the menu on the entry already selected; it selects nothing.
      if (!lstDefinition->selectedItems().isEmpty())
        mnuRoot->popup(mouse->globalPosition().toPoint());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Reached from Cancel and from the title bar alike. The callback runs first, so the main window's
// list is refreshed before unloaded ends the loop that Command1_Click waits in. The window still
// exists during both, since Qt deletes it after the close has been accepted.
void frmEdit::closeEvent(QCloseEvent* event) {
  if (onUnload_) onUnload_();
  emit unloaded();
  event->accept();
}

}  // namespace tarn::policy::gui
