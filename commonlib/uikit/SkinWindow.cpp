// Native window of the skinned windows.
#include "commonlib/uikit/SkinWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "commonlib/uikit/ImageDescription.h"
#include "commonlib/uikit/SkinResource.h"
#include "commonlib/uikit/WindowImplBase.h"

namespace uikit {

SkinWindow::SkinWindow(WindowImplBase* base, QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint), base_(base) {
  // The window itself is no stop of Tab: every stop shows where the focus is.
  setFocusPolicy(Qt::NoFocus);
}

void SkinWindow::SetShadow(const std::string& image, const QMargins& border, const QMargins& corner) {
  shadowImage_ = image;
  shadowBorder_ = border;
  shadowCorner_ = corner;
}

void SkinWindow::paintEvent(QPaintEvent*) {
  const QImage* image = SkinResource::Image(shadowImage_);
  if (!image) return;
  QPainter painter(this);
  ImageDescription::DrawNineSlice(
      painter, *image, {0, 0, width(), height()}, {0, 0, image->width(), image->height()},
      {shadowCorner_.left(), shadowCorner_.top(), shadowCorner_.right(), shadowCorner_.bottom()});
}

void SkinWindow::keyPressEvent(QKeyEvent* event) {
  if (!base_) return;
  switch (event->key()) {
    case Qt::Key_Escape:
      base_->OnKey(kVkEscape);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      base_->OnKey(kVkReturn);
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void SkinWindow::closeEvent(QCloseEvent* event) {
  // Only the window system closes us this way (our own ends go through DestroyWindow);
  // it becomes the Close system command, which the window may refuse.
  event->ignore();
  if (base_) base_->SendMessage(kWmSysCommand, kScClose, 0);
}

void SkinWindow::mousePressEvent(QMouseEvent* event) {
  QPoint client = event->position().toPoint() - QPoint(shadowBorder_.left(), shadowBorder_.top());
  if (event->button() != Qt::LeftButton || !caption_.contains(client)) {
    QWidget::mousePressEvent(event);
    return;
  }
  if (windowHandle() && windowHandle()->startSystemMove()) return;
  dragging_ = true;
  dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void SkinWindow::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) move(event->globalPosition().toPoint() - dragOffset_);
}

void SkinWindow::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

}  // namespace uikit
