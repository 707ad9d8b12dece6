// VisibleTimerGate: runs a control's timer only while the control can be seen, so an
// animation of a hidden window, or of a page that is not shown, costs no wake-ups.
#pragma once

#include <QObject>

class QEvent;
class QTimer;
class QWidget;

namespace uikit {

class VisibleTimerGate : public QObject {
 public:
  // Owned by `timer` (it goes with the timer); starts the timer now if `watched` is
  // visible, and from then on whenever it is shown; stops it whenever it is hidden.
  VisibleTimerGate(QWidget* watched, QTimer* timer, int ms);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTimer* timer_;
  int ms_;
};

}  // namespace uikit
