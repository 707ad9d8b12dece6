// A skinned text label with a settable ARGB text colour. A word-wrapped label may set
// its own line pitch (`lineheight`), so the lines of a box's message keep the spacing
// the layout was designed with, whatever the font's own line spacing.
#pragma once

#include <QLabel>
#include <QStringList>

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
  QRect TextArea() const override { return contentsRect(); }
  QRect TextBounds(const QString& text) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  int TextFlags() const override;

 private:
  // `text` broken into lines as wide as the label, as the label draws them.
  QStringList WrappedLines(const QString& text) const;
  int lineHeight_ = 0;  // 0: the font's own spacing, drawn by QLabel
};

}  // namespace uikit
