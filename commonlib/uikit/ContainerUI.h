// A plain skinned container (the layouts' vertical and horizontal boxes and the root):
// draws its background colour and image, holds child controls.
#pragma once

#include <QWidget>

#include "commonlib/uikit/ControlUI.h"

namespace uikit {

class CContainerUI : public QWidget, public CControlUI {
  Q_OBJECT

 public:
  explicit CContainerUI(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace uikit
