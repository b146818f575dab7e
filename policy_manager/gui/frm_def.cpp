// The viewer window.
#include "policy_manager/gui/frm_def.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include "policy_manager/gui/twips.h"

namespace tarn::policy::gui {

// Parentless, so no other window deletes it.
frmDef::frmDef()
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint) {
  setObjectName("frmDef");
  // Closing the window destroys it, so a plain pointer kept to it dangles after the user presses
  // Close.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Definition Syntax");
  setFont(windowFont());
  setWindowTwips(this, 7095, 3720);

  txtDef = new QPlainTextEdit(this);
  txtDef->setObjectName("txtDef");
  place(txtDef, 120, 120, 6855, 3015);
  txtDef->setLineWrapMode(QPlainTextEdit::NoWrap);
  txtDef->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  txtDef->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Nothing typed changes the text; it can still be selected and copied.
  txtDef->setReadOnly(true);
  // Must follow setReadOnly, which sets interaction flags of its own; in the other order,
  // selecting with the keys would be lost.
  txtDef->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

  Command1 = new QPushButton("&Close", this);
  Command1->setObjectName("Command1");
  place(Command1, 5760, 3240, 1215, 375);
  connect(Command1, &QPushButton::clicked, this, &QWidget::close);
  setTabOrder(txtDef, Command1);
}

// Replaces the whole text. Each CR LF becomes a single LF, so "a\r\nb" is shown as the two lines
// "a" and "b".
void frmDef::setDefinitionText(const std::string& text) {
  txtDef->setPlainText(QString::fromStdString(text).replace("\r\n", "\n"));
}

}  // namespace tarn::policy::gui
