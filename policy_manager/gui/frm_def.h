// The viewer frmDef: the criteria of the selected policies as text that cannot be changed. The
// main window keeps one and replaces its text each time it shows criteria.
#pragma once

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace tarn::policy::gui {

class frmDef : public QWidget {
  Q_OBJECT
 public:
  frmDef();
  // The text as the core builds it (lines ended by CR LF).
  void setDefinitionText(const std::string& text);

 private:
  QPlainTextEdit* txtDef;
  QPushButton* Command1;
};

}  // namespace tarn::policy::gui
