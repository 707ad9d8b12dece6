// A skinned check box (option): an indicator image per state beside its text.
#pragma once

#include <QCheckBox>

#include "commonlib/uikit/ControlUI.h"

namespace uikit {

class COptionUI : public QCheckBox, public CControlUI {
  Q_OBJECT

 public:
  explicit COptionUI(QWidget* parent = nullptr);

  bool IsSelected() const { return isChecked(); }
  void Selected(bool selected) { setChecked(selected); }

  void SetText(const std::string& text) override;
  std::string GetText() const override;
  void ApplyAttributes() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  std::string normalImage_, hotImage_, selectedImage_, selectedHotImage_;
};

}  // namespace uikit
