// A skinned text label with a settable ARGB text colour.
#pragma once

#include <QLabel>

#include "commonlib/uikit/ControlUI.h"

namespace uikit {

class CLabelUI : public QLabel, public CControlUI {
  Q_OBJECT

 public:
  explicit CLabelUI(QWidget* parent = nullptr);

  void SetText(const std::string& text) override;
  std::string GetText() const override;
  void SetTextColor(uint32_t argb) override;
  void ApplyAttributes() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace uikit
