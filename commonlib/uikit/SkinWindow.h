// The native window behind a WindowImplBase: a frameless, fixed-size, translucent
// top-level widget that draws the drop shadow around the content, moves when its
// caption area is dragged, and hands keys and close requests to its WindowImplBase.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <string>

namespace uikit {

class WindowImplBase;

class SkinWindow : public QWidget {
  Q_OBJECT

 public:
  SkinWindow(WindowImplBase* base, QWidget* owner);

  WindowImplBase* Base() const { return base_; }
  // Stops forwarding anything to the base (the window is being destroyed).
  void Detach() { base_ = nullptr; }

  // Shadow image drawn around the content, nine-sliced by `corner`; `border` is the
  // room it takes on each side.
  void SetShadow(const std::string& image, const QMargins& border, const QMargins& corner);
  QMargins ShadowBorder() const { return shadowBorder_; }
  // The draggable area, in client coordinates.
  void SetCaption(const QRect& caption) { caption_ = caption; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  WindowImplBase* base_;
  std::string shadowImage_;
  QMargins shadowBorder_;
  QMargins shadowCorner_;
  QRect caption_;
  bool dragging_ = false;
  QPoint dragOffset_;
};

}  // namespace uikit
