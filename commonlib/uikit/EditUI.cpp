// Skinned edit.
#include "commonlib/uikit/EditUI.h"

namespace uikit {

CEditUI::CEditUI(QWidget* parent) : QLineEdit(parent), CControlUI(this) {
  connect(this, &QLineEdit::textChanged, this, [this] { SendNotify("textchanged"); });
}

void CEditUI::SetText(const std::string& text) {
  QString value = QString::fromStdString(text);
  // Qt stays silent when the text does not change; the windows still expect to hear
  // about every text the program puts in (it is how a proposal gets checked).
  if (value == this->text()) {
    SendNotify("textchanged");
    return;
  }
  setText(value);
}

std::string CEditUI::GetText() const { return text().toStdString(); }

void CEditUI::SetTextColor(uint32_t argb) {
  textColor_ = argb;
  QPalette p = palette();
  p.setColor(QPalette::Text, QColor::fromRgba(argb));
  setPalette(p);
}

}  // namespace uikit
