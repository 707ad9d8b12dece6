// Skinned button.
#include "commonlib/uikit/ButtonUI.h"

#include <QPainter>

#include "commonlib/uikit/ImageDescription.h"

namespace uikit {

namespace {
// Draws a push button whose image and text colour are chosen on each paint from the widget's live
// state. ApplyAttributes must run first to fill the image names and colours: without a normal
// image the button counts as a link, which also changes its text area, width and focus frame.
constexpr int kCaptionPadding = 4;
constexpr int kLinkPadding = 2;
}  // namespace

CButtonUI::CButtonUI(QWidget* parent) : QPushButton(parent), CControlUI(this) {
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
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
  // An icon button's tooltip says what it does; a screen reader says it too.
  if (accessibleName().isEmpty() && text().isEmpty()) setAccessibleName(toolTip());
}

QRect CButtonUI::TextArea() const {
  // Captions keep clear of the image's rounded edges.
  return IsLink() ? rect() : rect().adjusted(kCaptionPadding, 0, -kCaptionPadding, 0);
}

QSize CButtonUI::sizeHint() const {
  if (!IsLink()) return QPushButton::sizeHint();
  // Two pixels on each side: a text 40 pixels wide gives a link 44 wide.
  return {fontMetrics().horizontalAdvance(text()) + 2 * kLinkPadding, QPushButton::sizeHint().height()};
}

void CButtonUI::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintBackground(painter);
  const bool hot = underMouse();
  const bool pushed = isDown();
  // The normal image and base colour are the fallback, and a state replaces only what it sets. A
  // pressed button without a pushed image shows the normal one, not the hot one.
  const std::string* image = &normalImage_;
  uint32_t color = textColor_;
  // The order matters: the pointer usually rests on a pressed button, so pressed is tested before
  // hot, and disabled overrules both.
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
  if (hasFocus()) PaintFocusMark(painter, IsLink() ? rect() : rect().adjusted(2, 2, -2, -2));
  // An icon button ends here, with its image and focus mark already drawn.
  if (text().isEmpty()) return;
  QFont f = font();
  if (hot && hotUnderline_ && isEnabled()) f.setUnderline(true);
  painter.setFont(f);
  painter.setPen(color ? QColor::fromRgba(color) : palette().color(QPalette::ButtonText));
  QRect area = TextArea();
  // Only the caption moves down a pixel; the image stays in place.
  if (pushed) area.translate(0, 1);
  painter.drawText(area, TextFlags(), text());
}

}  // namespace uikit
