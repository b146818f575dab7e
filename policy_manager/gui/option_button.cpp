// Paints the indicator as the style does, then the caption word-wrapped beside it.
#include "policy_manager/gui/option_button.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace tarn::policy::gui {

void OptionButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  const QString caption = option.text;
  option.text.clear();
  option.state &= ~QStyle::State_HasFocus;  // the focus frame goes round the caption below
  painter.drawControl(QStyle::CE_RadioButton, option);

  QStyleOptionButton textOption;
  initStyleOption(&textOption);
  QRect area = style()->subElementRect(QStyle::SE_RadioButtonContents, &textOption, this);
  painter.drawItemText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, palette(),
                       isEnabled(), caption, QPalette::WindowText);
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect =
        painter.boundingRect(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, caption);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

// The style measures the caption as one line, which leaves most of a wrapped caption outside
// the area it takes clicks in.
bool OptionButton::hitButton(const QPoint& pos) const {
  return rect().contains(pos);
}

}  // namespace tarn::policy::gui
