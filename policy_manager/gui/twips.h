// The windows are laid out in twips, as their designer measured them; the screen has 15 twips to
// a pixel. Shared by the three windows.
#pragma once

#include <QFont>
#include <QRect>
#include <QWidget>

namespace tarn::policy::gui {

inline constexpr int kTwipsPerPixel = 15;

inline QRect twips(int left, int top, int width, int height) {
  return QRect(left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel,
               height / kTwipsPerPixel);
}

// Places `widget` at the twip rectangle inside its parent.
inline void place(QWidget* widget, int left, int top, int width, int height) {
  widget->setGeometry(twips(left, top, width, height));
}

// The window's content area of `width` x `height` twips; the frame around it is the window
// manager's. Sizes are fixed: every control has its place.
inline void setWindowTwips(QWidget* window, int width, int height) {
  window->setFixedSize(width / kTwipsPerPixel, height / kTwipsPerPixel);
}

// A narrow sans serif of 11 pixels, in which every caption fits its control.
inline QFont windowFont() {
  QFont font;
  font.setFamilies({"DejaVu Sans Condensed", "DejaVu Sans", "Sans Serif"});
  font.setPixelSize(11);
  return font;
}

}  // namespace tarn::policy::gui
