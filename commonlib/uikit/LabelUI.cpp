// Skinned label.
#include "commonlib/uikit/LabelUI.h"

#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>

namespace uikit {

namespace {

// Shows text in one of two ways: through QLabel's own painting, or, for a word-wrapped label with
// a line pitch set, line by line at that pitch. Measuring and painting both take their lines from
// WrappedLines, so they agree on the breaks. The text colour is kept twice, in a member for the
// hand-drawn lines and in a style sheet for QLabel.
QString ColorSheet(uint32_t argb) {
  QColor c = QColor::fromRgba(argb);
  return QStringLiteral("color: rgba(%1, %2, %3, %4);").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

}  // namespace

CLabelUI::CLabelUI(QWidget* parent) : QLabel(parent), CControlUI(this) {}

void CLabelUI::SetText(const std::string& text) { setText(QString::fromStdString(text)); }

std::string CLabelUI::GetText() const { return text().toStdString(); }

void CLabelUI::SetTextColor(uint32_t argb) {
  textColor_ = argb;
  // A widget's own style sheet wins over the window's, so the colour survives the skin.
  setStyleSheet(ColorSheet(argb));
  update();
}

void CLabelUI::ApplyAttributes() {
  CControlUI::ApplyAttributes();
  // The base class only stored the colour; the setter also puts it in the style sheet. 0 is
  // skipped so that an unset colour does not become transparent black.
  if (textColor_ != 0) SetTextColor(textColor_);
  // A missing or non-numeric property converts to 0, and a negative one is raised to 0; both
  // select QLabel's painting.
  lineHeight_ = std::max(0, property("lineheight").toInt());
}

int CLabelUI::TextFlags() const {
  return static_cast<int>(alignment()) | (wordWrap() ? Qt::TextWordWrap : Qt::TextSingleLine);
}

QStringList CLabelUI::WrappedLines(const QString& text) const {
  QStringList lines;
  QTextLayout layout(text, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width has to be set before the line's start and length are read, because it decides
    // where the line breaks and where the next one begins.
    line.setLineWidth(contentsRect().width());
    // Trimming drops the space at the break, which would otherwise count in the line's width.
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

QRect CLabelUI::TextBounds(const QString& text) const {
  if (lineHeight_ == 0 || !wordWrap()) return CControlUI::TextBounds(text);
  if (text.isEmpty()) return {};
  const QStringList lines = WrappedLines(text);
  int width = 0;
  for (const QString& line : lines) width = std::max(width, fontMetrics().horizontalAdvance(line));
  // Three lines at a pitch of 20 make a block 60 high, whatever the font's own spacing.
  QRect bounds(0, 0, width, static_cast<int>(lines.size()) * lineHeight_);
  return QStyle::alignedRect(layoutDirection(), alignment(), bounds.size(), contentsRect());
}

void CLabelUI::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  PaintBackground(painter);
  if (lineHeight_ == 0 || !wordWrap()) {
    // Qt allows one active painter per widget, so this one must end before QLabel opens its own.
    painter.end();
    QLabel::paintEvent(event);
    return;
  }
  const QStringList lines = WrappedLines(text());
  // Only the top of the aligned block is kept. The rectangle becomes a strip one pitch high across
  // the full contents width, and each line is aligned horizontally within it.
  QRect line = TextBounds(text());
  line.setHeight(lineHeight_);
  line.setLeft(contentsRect().left());
  line.setRight(contentsRect().right());
  painter.setFont(font());
  painter.setPen(textColor_ ? QColor::fromRgba(textColor_) : palette().color(foregroundRole()));
  const int horizontal = static_cast<int>(alignment() & Qt::AlignHorizontal_Mask);
  for (const QString& text : lines) {
    painter.drawText(line, horizontal | Qt::AlignVCenter | Qt::TextSingleLine, text);
    line.translate(0, lineHeight_);
  }
}

}  // namespace uikit
