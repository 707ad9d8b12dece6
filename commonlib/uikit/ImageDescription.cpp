// Parsing and drawing of background-image descriptions.
#include "commonlib/uikit/ImageDescription.h"

#include <QPainter>
#include <algorithm>
#include <cctype>

#include "commonlib/uikit/SkinResource.h"

namespace uikit {

namespace {

// Turns a description into items and draws them in text order, so a later image covers an earlier
// one. Paint parses the text on every call and keeps nothing in between. Boxes have exclusive
// right and bottom edges throughout and become Qt's inclusive corner points only when a cell is
// drawn. Reading is lenient: Parse stops at malformed text but returns the items it already has.
bool ParseBox(const std::string& value, ImageDescription::Box& box) {
  int v[4] = {0, 0, 0, 0};
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    size_t end = value.find(',', pos);
    std::string part = value.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    try {
      size_t used = 0;
      v[i] = std::stoi(part, &used);
    } catch (...) {
      return false;
    }
    if (end == std::string::npos) {
      // Fewer than four numbers fail: "1,2,3" runs out of commas at index 2.
      if (i != 3) return false;
      break;
    }
    pos = end + 1;
  }
  // Written only after all four numbers are read, so a failed parse leaves the caller's box
  // unchanged.
  box = {v[0], v[1], v[2], v[3]};
  return true;
}

}  // namespace

std::vector<ImageDescription::Item> ImageDescription::Parse(const std::string& text) {
  std::vector<Item> items;
  // Because the test is for any equals sign, a file name that contains one has to be written in
  // the quoted file='...' form.
  if (text.find('=') == std::string::npos) {
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return items;
    size_t e = text.find_last_not_of(" \t\r\n");
    Item item;
    item.file = text.substr(b, e - b + 1);
    items.push_back(item);
    return items;
  }
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    size_t eq = text.find('=', pos);
    if (eq == std::string::npos) break;
    std::string key = text.substr(pos, eq - pos);
    // The value must be quoted right after the equals sign, and only the same quote character
    // closes it, so the other kind may appear inside.
    if (eq + 1 >= text.size() || (text[eq + 1] != '\'' && text[eq + 1] != '"')) break;
    char quote = text[eq + 1];
    size_t close = text.find(quote, eq + 2);
    if (close == std::string::npos) break;
    std::string value = text.substr(eq + 2, close - eq - 2);
    pos = close + 1;
    if (key == "file") {
      Item item;
      item.file = value;
      items.push_back(item);
      continue;
    }
    if (items.empty()) continue;  // attributes before any file have nothing to apply to
    Item& item = items.back();
    if (key == "dest") {
      // The flag takes the parse result, so a malformed box falls back to the whole control, just
      // as a malformed source falls back to the whole image.
      item.hasDest = ParseBox(value, item.dest);
    } else if (key == "source") {
      item.hasSource = ParseBox(value, item.source);
    } else if (key == "corner") {
      ParseBox(value, item.corner);
    }
  }
  return items;
}

void ImageDescription::Paint(QPainter& painter, const QRect& control, const std::string& text) {
  for (const Item& item : Parse(text)) {
    const QImage* image = SkinResource::Image(item.file);
    if (!image) continue;
    Box dest{0, 0, control.width(), control.height()};
    if (item.hasDest) {
      // Like the original kit: the box is cut at the control's edges, not clipped while drawing.
      dest = item.dest;
      // This comes before the shift below, while the box is still relative to the control. A box
      // '0,0,200,30' in a control 120 wide now ends at 120, and the right corner slices are laid
      // against that edge instead of being lost beyond it.
      dest.right = std::min(dest.right, control.width());
      dest.bottom = std::min(dest.bottom, control.height());
    }
    dest.left += control.left();
    dest.right += control.left();
    dest.top += control.top();
    dest.bottom += control.top();
    Box source = item.hasSource ? item.source : Box{0, 0, image->width(), image->height()};
    DrawNineSlice(painter, *image, dest, source, item.corner);
  }
}

void ImageDescription::DrawNineSlice(QPainter& painter, const QImage& image, const Box& dest, Box source,
                                     const Box& corner) {
  // The source is a copy, so cutting it to the image does not touch the caller's item.
  source.right = std::min(source.right, image.width());
  source.bottom = std::min(source.bottom, image.height());
  source.left = std::max(source.left, 0);
  source.top = std::max(source.top, 0);
  if (dest.right <= dest.left || dest.bottom <= dest.top) return;
  if (source.right <= source.left || source.bottom <= source.top) return;

  // Columns and rows of the nine cells in destination and source coordinates.
  const int dx[4] = {dest.left, dest.left + corner.left, dest.right - corner.right, dest.right};
  const int dy[4] = {dest.top, dest.top + corner.top, dest.bottom - corner.bottom, dest.bottom};
  const int sx[4] = {source.left, source.left + corner.left, source.right - corner.right, source.right};
  const int sy[4] = {source.top, source.top + corner.top, source.bottom - corner.bottom, source.bottom};
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  // With left and right corners of 10, a destination of 0 to 100 splits at 0, 10, 90, 100 and a
  // source 30 wide at 0, 10, 20, 30: the corners keep their size and the middle 10 pixels stretch
  // to 80. With no corners only the centre cell has any area, and the whole source is stretched.
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      // A QRect made from two points includes both, hence the minus one: edges 0 and 10 give
      // points 0 and 9, a width of 10.
      QRect d(QPoint(dx[col], dy[row]), QPoint(dx[col + 1] - 1, dy[row + 1] - 1));
      QRect s(QPoint(sx[col], sy[row]), QPoint(sx[col + 1] - 1, sy[row + 1] - 1));
      // Zero corners give empty cells, and corners larger than the box give negative middle ones;
      // both are skipped.
      if (d.width() <= 0 || d.height() <= 0 || s.width() <= 0 || s.height() <= 0) continue;
      painter.drawImage(d, image, s);
    }
  }
  painter.restore();
}

}  // namespace uikit
