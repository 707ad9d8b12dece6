// Skinned tab layout.
#include "commonlib/uikit/TabLayoutUI.h"

#include <QPainter>

namespace uikit {

// Switches between stacked pages by checked index and paints its background from the skin.
CTabLayoutUI::CTabLayoutUI(QWidget* parent) : QStackedWidget(parent), CControlUI(this) {}

bool CTabLayoutUI::SelectItem(int index) {
  // An empty layout has count() 0, so every index is refused.
  if (index < 0 || index >= count()) return false;
  setCurrentIndex(index);
  return true;
}

void CTabLayoutUI::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintBackground(painter);
}

}  // namespace uikit
