// A skinned push button: state images (normal, hot, pushed, disabled), text colours per
// state, and a "click" notification to its window.
#pragma once

#include <QPushButton>

#include "commonlib/uikit/ControlUI.h"

namespace uikit {

class CButtonUI : public QPushButton, public CControlUI {
  Q_OBJECT

 public:
  explicit CButtonUI(QWidget* parent = nullptr);

  void SetText(const std::string& text) override;
  std::string GetText() const override;
  void ApplyAttributes() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string normalImage_, hotImage_, pushedImage_, disabledImage_;
  uint32_t hotTextColor_ = 0, pushedTextColor_ = 0, disabledTextColor_ = 0;
  bool hotUnderline_ = false;
};

}  // namespace uikit
