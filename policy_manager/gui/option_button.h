// An option button whose caption wraps onto further lines within the button, as the main
// window's two-line action captions need. Its text() is the caption as given.
#pragma once

#include <QRadioButton>

namespace tarn::policy::gui {

class OptionButton : public QRadioButton {
 public:
  using QRadioButton::QRadioButton;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tarn::policy::gui
