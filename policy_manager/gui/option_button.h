// An option button whose caption wraps onto further lines within the button, as the main
// window's two-line action captions need. Its text() is the caption as given. A click anywhere
// in its place chooses it, the second line of a caption included.
#pragma once

#include <QRadioButton>

namespace tarn::policy::gui {

class OptionButton : public QRadioButton {
 public:
  using QRadioButton::QRadioButton;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
};

}  // namespace tarn::policy::gui
