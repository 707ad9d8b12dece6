// Skinned progress control.
#include "commonlib/uikit/ProgressUI.h"

#include <QAccessible>
#include <QPainter>
#include <algorithm>

namespace uikit {

// Keeps a fill width in pixels, repaints when it changes, and announces to accessibility clients
// only a change in percentage.
CProgressUI::CProgressUI(QWidget* parent) : QWidget(parent), CControlUI(this) {}

void CProgressUI::SetValue(int value) {
  if (value_ == value) return;
  const int before = GetPercent();
  value_ = value;
  update();
  if (QAccessible::isActive() && GetPercent() != before) {
    QAccessibleValueChangeEvent event(this, GetPercent());
    QAccessible::updateAccessibility(&event);
  }
}

// At width 200, values 50 and 51 both give 25, so moving between them repaints without an
// accessibility event.
int CProgressUI::GetPercent() const { return width() > 0 ? std::clamp(value_ * 100 / width(), 0, 100) : 0; }

void CProgressUI::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintBackground(painter);
}

}  // namespace uikit
