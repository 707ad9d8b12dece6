// Behaviour shared by every skinned control.
#include "commonlib/uikit/ControlUI.h"

#include <QPainter>
#include <QVariant>
#include <QWidget>

#include "commonlib/uikit/ImageDescription.h"
#include "commonlib/uikit/WindowImplBase.h"

namespace uikit {

// Gives different Qt widgets one interface by working through a plain widget pointer. Name,
// visibility and enabled state live in the widget itself, while colours and the background image
// are members that painting reads. Layout attributes arrive as dynamic properties and
// ApplyAttributes copies them into those members. A notification looks up the window at the time
// it is sent and is dropped when there is none.
std::string CControlUI::GetName() const { return self_->objectName().toStdString(); }

void CControlUI::SetText(const std::string& text) {
  // On a widget class that declares no text property, Qt keeps this as a dynamic one, so GetText
  // still reads it back.
  self_->setProperty("text", QString::fromStdString(text));
  Invalidate();
}

std::string CControlUI::GetText() const { return self_->property("text").toString().toStdString(); }

void CControlUI::SetVisible(bool visible) { self_->setVisible(visible); }

bool CControlUI::IsVisible() const { return !self_->isHidden(); }

void CControlUI::SetEnabled(bool enabled) { self_->setEnabled(enabled); }

bool CControlUI::IsEnabled() const { return self_->isEnabled(); }

void CControlUI::SetTextColor(uint32_t argb) {
  textColor_ = argb;
  Invalidate();
}

void CControlUI::SetBkColor(uint32_t argb) {
  bkColor_ = argb;
  Invalidate();
}

void CControlUI::SetBkImage(const std::string& description) {
  if (bkImage_ == description) return;
  bkImage_ = description;
  Invalidate();
}

QRect CControlUI::GetPos() const {
  QWidget* root = self_->window();
  WindowImplBase* manager = GetManager();
  // mapTo needs an ancestor of the widget, so the manager's root must contain this control.
  // Without a manager or root the top-level window is the reference.
  if (manager && manager->GetRoot()) root = manager->GetRoot();
  QPoint topLeft = self_->mapTo(root, QPoint(0, 0));
  return QRect(topLeft, self_->size());
}

void CControlUI::Invalidate() { self_->update(); }

WindowImplBase* CControlUI::GetManager() const { return WindowImplBase::FromWidget(self_); }

void CControlUI::ApplyAttributes() {
  // A missing or empty attribute leaves its member alone, which is how the default focus colour
  // survives.
  if (std::string v = Attribute("bkcolor"); !v.empty()) bkColor_ = ParseColor(v);
  if (std::string v = Attribute("bkimage"); !v.empty()) bkImage_ = v;
  if (std::string v = Attribute("textcolor"); !v.empty()) textColor_ = ParseColor(v);
  if (std::string v = Attribute("focuscolor"); !v.empty()) focusColor_ = ParseColor(v);
}

QRect CControlUI::TextBounds(const QString& text) const {
  const QRect area = TextArea();
  if (area.isEmpty() || text.isEmpty()) return {};
  return self_->fontMetrics().boundingRect(area, TextFlags(), text);
}

int CControlUI::TextFlags() const { return Qt::AlignCenter | Qt::TextSingleLine; }

void CControlUI::PaintFocusMark(QPainter& painter, const QRect& area) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor::fromRgba(focusColor_), 2));
  // A pen two pixels wide is centred on its path, so the inset of one keeps the whole stroke
  // inside the area.
  painter.drawRoundedRect(QRectF(area).adjusted(1, 1, -1, -1), 3, 3);
  painter.restore();
}

void CControlUI::PaintBackground(QPainter& painter) const {
  if (bkColor_ != 0) painter.fillRect(self_->rect(), QColor::fromRgba(bkColor_));
  if (!bkImage_.empty()) ImageDescription::Paint(painter, self_->rect(), bkImage_);
}

void CControlUI::SendNotify(const char* type, uintptr_t wParam) {
  if (WindowImplBase* manager = GetManager()) manager->SendNotify(this, type, wParam);
}

std::string CControlUI::Attribute(const char* name) const {
  QVariant v = self_->property(name);
  return v.isValid() ? v.toString().toStdString() : std::string();
}

uint32_t CControlUI::ParseColor(const std::string& text) {
  std::string hex = text;
  if (!hex.empty() && hex[0] == '#') hex.erase(0, 1);
  // Six digits carry no alpha and are made opaque: "#1B86EC" becomes 0xFF1B86EC.
  if (hex.size() == 6) hex = "FF" + hex;
  try {
    return static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
  } catch (...) {
    // std::stoul throws on empty text, so an attribute that is not there yields 0, the "not set"
    // colour.
    return 0;
  }
}

}  // namespace uikit
