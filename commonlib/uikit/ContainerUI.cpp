// Skinned container.
#include "commonlib/uikit/ContainerUI.h"

#include <QPainter>

namespace uikit {

// Paints only the shared background; Qt draws the child widgets afterwards, on top of it.
CContainerUI::CContainerUI(QWidget* parent) : QWidget(parent), CControlUI(this) {}

void CContainerUI::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintBackground(painter);
}

}  // namespace uikit
