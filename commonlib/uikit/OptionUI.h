// A skinned check box (option): an indicator image per state beside its text. Tab
// reaches it, Space toggles it, and it shows a focus mark while it has the focus.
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
  QRect TextArea() const override;
  // Indicator and text, as wide as they are drawn.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  int TextFlags() const override { return Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine; }
  // Room the indicator takes before the text.
  int IndicatorWidth() const;
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  std::string normalImage_, hotImage_, selectedImage_, selectedHotImage_;
};

}  // namespace uikit
