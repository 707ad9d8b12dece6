// A skinned push button: state images (normal, hot, pushed, disabled), text colours per
// state, and a "click" notification to its window. Tab reaches it (a click does not
// take the focus from the edit the user types in), Space presses it, and it shows a
// focus mark while it has the focus. A button without images is a text link: it is as
// wide as its text wants in a row layout.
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
  QRect TextArea() const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool IsLink() const { return normalImage_.empty(); }

 private:
  std::string normalImage_, hotImage_, pushedImage_, disabledImage_;
  uint32_t hotTextColor_ = 0, pushedTextColor_ = 0, disabledTextColor_ = 0;
  bool hotUnderline_ = false;
};

}  // namespace uikit
