// A skinned tab layout: pages stacked on one another, one shown at a time.
#pragma once

#include <QStackedWidget>

#include "commonlib/uikit/ControlUI.h"

namespace uikit {

class CTabLayoutUI : public QStackedWidget, public CControlUI {
  Q_OBJECT

 public:
  explicit CTabLayoutUI(QWidget* parent = nullptr);

  // Shows page `index`; false when there is no such page.
  bool SelectItem(int index);
  int GetCurSel() const { return currentIndex(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace uikit
