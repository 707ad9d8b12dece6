// VisibleTimerGate: starts and stops a timer with the visibility of a widget.
#include "commonlib/uikit/VisibleTimerGate.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace uikit {

VisibleTimerGate::VisibleTimerGate(QWidget* watched, QTimer* timer, int ms) : QObject(timer), timer_(timer), ms_(ms) {
  // Show and hide events reach a widget also when an ancestor (the window, a page of a
  // tab layout) is shown or hidden.
  watched->installEventFilter(this);
  if (watched->isVisible()) timer_->start(ms_);
}

bool VisibleTimerGate::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && !timer_->isActive()) {
    timer_->start(ms_);
  } else if (event->type() == QEvent::Hide) {
    timer_->stop();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace uikit
