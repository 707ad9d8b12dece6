// Skinned check box.
#include "commonlib/uikit/OptionUI.h"

#include <QPainter>

#include "commonlib/uikit/SkinResource.h"

namespace uikit {

COptionUI::COptionUI(QWidget* parent) : QCheckBox(parent), CControlUI(this) {
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  connect(this, &QCheckBox::clicked, this, [this] { SendNotify("click"); });
  connect(this, &QCheckBox::toggled, this, [this] { SendNotify("selectchanged"); });
}

void COptionUI::SetText(const std::string& text) { setText(QString::fromStdString(text)); }

std::string COptionUI::GetText() const { return text().toStdString(); }

void COptionUI::ApplyAttributes() {
  CControlUI::ApplyAttributes();
  normalImage_ = Attribute("normalimage");
  hotImage_ = Attribute("hotimage");
  selectedImage_ = Attribute("selectedimage");
  selectedHotImage_ = Attribute("selectedhotimage");
}

void COptionUI::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintBackground(painter);
  const bool hot = underMouse() && isEnabled();
  const std::string* name = isChecked() ? &selectedImage_ : &normalImage_;
  if (hot && isChecked() && !selectedHotImage_.empty()) name = &selectedHotImage_;
  if (hot && !isChecked() && !hotImage_.empty()) name = &hotImage_;
  int x = 0;
  if (const QImage* image = SkinResource::Image(*name)) {
    painter.drawImage(QPoint(0, (height() - image->height()) / 2), *image);
    x = image->width() + 5;
  }
  painter.setFont(font());
  painter.setPen(textColor_ ? QColor::fromRgba(textColor_) : palette().color(QPalette::WindowText));
  painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

bool COptionUI::hitButton(const QPoint& pos) const { return rect().contains(pos); }

}  // namespace uikit
