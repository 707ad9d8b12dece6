// A skinned one-line edit. Every change of its text, typed or set by the program, is
// sent to the window as "textchanged" before the change returns.
#pragma once

#include <QLineEdit>

#include "commonlib/uikit/ControlUI.h"

namespace uikit {

class CEditUI : public QLineEdit, public CControlUI {
  Q_OBJECT

 public:
  explicit CEditUI(QWidget* parent = nullptr);

  void SetText(const std::string& text) override;
  std::string GetText() const override;
  void SetTextColor(uint32_t argb) override;
};

}  // namespace uikit
