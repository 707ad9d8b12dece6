// Skinned button.
#include "commonlib/uikit/ButtonUI.h"

#include <QPainter>

#include "commonlib/uikit/ImageDescription.h"

namespace uikit {

CButtonUI::CButtonUI(QWidget* parent) : QPushButton(parent), CControlUI(this) {
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  connect(this, &QPushButton::clicked, this, [this] { SendNotify("click"); });
}

void CButtonUI::SetText(const std::string& text) { setText(QString::fromStdString(text)); }

std::string CButtonUI::GetText() const { return text().toStdString(); }

void CButtonUI::ApplyAttributes() {
  CControlUI::ApplyAttributes();
  normalImage_ = Attribute("normalimage");
  hotImage_ = Attribute("hotimage");
  pushedImage_ = Attribute("pushedimage");
  disabledImage_ = Attribute("disabledimage");
  hotTextColor_ = ParseColor(Attribute("hottextcolor"));
  pushedTextColor_ = ParseColor(Attribute("pushedtextcolor"));
  disabledTextColor_ = ParseColor(Attribute("disabledtextcolor"));
  hotUnderline_ = Attribute("hotunderline") == "true";
}

void CButtonUI::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintBackground(painter);
  const bool hot = underMouse();
  const bool pushed = isDown();
  const std::string* image = &normalImage_;
  uint32_t color = textColor_;
  if (!isEnabled()) {
    if (!disabledImage_.empty()) image = &disabledImage_;
    if (disabledTextColor_) color = disabledTextColor_;
  } else if (pushed) {
    if (!pushedImage_.empty()) image = &pushedImage_;
    if (pushedTextColor_) color = pushedTextColor_;
  } else if (hot) {
    if (!hotImage_.empty()) image = &hotImage_;
    if (hotTextColor_) color = hotTextColor_;
  }
  if (!image->empty()) ImageDescription::Paint(painter, rect(), *image);
  if (text().isEmpty()) return;
  QFont f = font();
  if (hot && hotUnderline_ && isEnabled()) f.setUnderline(true);
  painter.setFont(f);
  painter.setPen(color ? QColor::fromRgba(color) : palette().color(QPalette::ButtonText));
  QRect area = rect();
  if (pushed) area.translate(0, 1);
  painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, text());
}

}  // namespace uikit
