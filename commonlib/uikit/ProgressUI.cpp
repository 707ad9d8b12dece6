// Skinned progress control.
#include "commonlib/uikit/ProgressUI.h"

#include <QPainter>

namespace uikit {

CProgressUI::CProgressUI(QWidget* parent) : QWidget(parent), CControlUI(this) {}

void CProgressUI::SetValue(int value) {
  if (value_ == value) return;
  value_ = value;
  update();
}

void CProgressUI::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintBackground(painter);
}

}  // namespace uikit
