// What every skinned control offers the windows, whatever Qt widget it is: name, text,
// visibility, enabled state, text colour, background colour and image description,
// position, and sending notifications to its window.
#pragma once

#include <QRect>
#include <cstdint>
#include <string>

class QPainter;
class QString;
class QWidget;

namespace uikit {

class WindowImplBase;

class CControlUI {
 public:
  explicit CControlUI(QWidget* self) : self_(self) {}
  virtual ~CControlUI() = default;
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  QWidget* GetWidget() const { return self_; }
  std::string GetName() const;

  virtual void SetText(const std::string& text);
  virtual std::string GetText() const;

  void SetVisible(bool visible);
  // False only when the control itself was hidden (a hidden page keeps its controls "visible").
  bool IsVisible() const;
  void SetEnabled(bool enabled);
  bool IsEnabled() const;

  // Colours are ARGB (0xAARRGGBB); 0 means "not set".
  virtual void SetTextColor(uint32_t argb);
  uint32_t GetTextColor() const { return textColor_; }
  void SetBkColor(uint32_t argb);
  uint32_t GetBkColor() const { return bkColor_; }

  // Background image description (see ImageDescription); drawn under the content.
  void SetBkImage(const std::string& description);
  const std::string& GetBkImage() const { return bkImage_; }

  // Position in the window's client area (left, top, right, bottom as a rectangle).
  QRect GetPos() const;
  void Invalidate();

  // The window this control belongs to, null before it is placed in one.
  WindowImplBase* GetManager() const;

  // Reads the skin attributes the layout set on the widget as dynamic properties
  // (bkcolor, bkimage, textcolor, focuscolor and what the concrete control adds).
  virtual void ApplyAttributes();

  // Where the control draws its text, in its own coordinates, and the rectangle `text`
  // takes when drawn there at the control's font (what the text needs; outside the
  // area it is cut off). A control without text of its own has an empty area.
  virtual QRect TextArea() const { return {}; }
  virtual QRect TextBounds(const QString& text) const;

 protected:
  void PaintBackground(QPainter& painter) const;
  // The keyboard focus mark: a frame inside `area` in the layout's focus colour.
  void PaintFocusMark(QPainter& painter, const QRect& area) const;
  // The alignment and wrapping TextArea's text is drawn with.
  virtual int TextFlags() const;
  void SendNotify(const char* type, uintptr_t wParam = 0);
  std::string Attribute(const char* name) const;
  static uint32_t ParseColor(const std::string& text);

  QWidget* self_;
  uint32_t textColor_ = 0;
  uint32_t bkColor_ = 0;
  uint32_t focusColor_ = 0xFF1B86EC;
  std::string bkImage_;
};

}  // namespace uikit
