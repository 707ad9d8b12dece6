// A skinned progress control. Its look comes entirely from its background-image
// description (track, fill, highlights); the value is kept for the program to read.
#pragma once

#include <QWidget>

#include "commonlib/uikit/ControlUI.h"

namespace uikit {

class CProgressUI : public QWidget, public CControlUI {
  Q_OBJECT

 public:
  explicit CProgressUI(QWidget* parent = nullptr);

  // The value is the filled width in pixels; screen readers hear it in percent.
  void SetValue(int value);
  int GetValue() const { return value_; }
  int GetPercent() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int value_ = 0;
};

}  // namespace uikit
