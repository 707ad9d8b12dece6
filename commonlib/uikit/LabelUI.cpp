// Skinned label.
#include "commonlib/uikit/LabelUI.h"

#include <QPainter>

namespace uikit {

namespace {

QString ColorSheet(uint32_t argb) {
  QColor c = QColor::fromRgba(argb);
  return QStringLiteral("color: rgba(%1, %2, %3, %4);").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

}  // namespace

CLabelUI::CLabelUI(QWidget* parent) : QLabel(parent), CControlUI(this) {}

void CLabelUI::SetText(const std::string& text) { setText(QString::fromStdString(text)); }

std::string CLabelUI::GetText() const { return text().toStdString(); }

void CLabelUI::SetTextColor(uint32_t argb) {
  textColor_ = argb;
  // A widget's own style sheet wins over the window's, so the colour survives the skin.
  setStyleSheet(ColorSheet(argb));
  update();
}

void CLabelUI::ApplyAttributes() {
  CControlUI::ApplyAttributes();
  if (textColor_ != 0) SetTextColor(textColor_);
}

void CLabelUI::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(this);
    PaintBackground(painter);
  }
  QLabel::paintEvent(event);
}

}  // namespace uikit
