// Skinned check box.
#include "commonlib/uikit/OptionUI.h"

#include <QPainter>

#include "commonlib/uikit/SkinResource.h"

namespace uikit {

namespace {
// Paints a check box as an indicator image followed by its text, in place of Qt's own drawing. The
// normal image's width fixes where the text starts in every state, so painting, TextArea and
// sizeHint agree and the text does not shift when the box is toggled.
constexpr int kIndicatorGap = 5;
constexpr int kFocusRoom = 3;  // the focus mark's frame after the text
}  // namespace

COptionUI::COptionUI(QWidget* parent) : QCheckBox(parent), CControlUI(this) {
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  connect(this, &QCheckBox::clicked, this, [this] { SendNotify("click"); });
  // Unlike clicked, toggled also fires when the program changes the state through Selected();
  // setting the state it already has sends nothing.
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

int COptionUI::IndicatorWidth() const {
  const QImage* image = SkinResource::Image(normalImage_);
  // An image 20 pixels wide reserves 25; without an image the text starts at the left edge.
  return image ? image->width() + kIndicatorGap : 0;
}

QRect COptionUI::TextArea() const { return QRect(IndicatorWidth(), 0, width() - IndicatorWidth(), height()); }

QSize COptionUI::sizeHint() const {
  return {IndicatorWidth() + fontMetrics().horizontalAdvance(text()) + kFocusRoom, QCheckBox::sizeHint().height()};
}

void COptionUI::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintBackground(painter);
  const bool hot = underMouse() && isEnabled();
  // The checked state picks the base image, and a hot image replaces it only if the layout named
  // one.
  const std::string* name = isChecked() ? &selectedImage_ : &normalImage_;
  if (hot && isChecked() && !selectedHotImage_.empty()) name = &selectedHotImage_;
  if (hot && !isChecked() && !hotImage_.empty()) name = &hotImage_;
  if (const QImage* image = SkinResource::Image(*name)) {
    // Centred vertically with integer division: an image 17 high in a control 30 high starts at 6.
    painter.drawImage(QPoint(0, (height() - image->height()) / 2), *image);
  }
  painter.setFont(font());
  painter.setPen(textColor_ ? QColor::fromRgba(textColor_) : palette().color(QPalette::WindowText));
  painter.drawText(TextArea(), TextFlags(), text());
  // The frame begins 3 pixels before the text, within the 5 pixel gap, so it stays off the
  // indicator.
  if (hasFocus()) PaintFocusMark(painter, TextArea().adjusted(-3, 0, 0, 0));
}

// The whole rectangle takes clicks, since the style's own hit area need not match what is drawn
// here.
bool COptionUI::hitButton(const QPoint& pos) const { return rect().contains(pos); }

}  // namespace uikit
