// Background-image descriptions of skinned controls: a text of one or more images,
// each written as  file='name.png' dest='l,t,r,b' source='l,t,r,b' corner='l,t,r,b',
// parsed into items and drawn as nine-slice images. A missing image draws nothing.
#pragma once

#include <QImage>
#include <QRect>
#include <string>
#include <vector>

class QPainter;

namespace uikit {

class ImageDescription {
 public:
  // Four numbers left, top, right, bottom (right and bottom exclusive).
  struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Box&) const = default;
  };
  struct Item {
    std::string file;
    bool hasDest = false;
    Box dest;
    bool hasSource = false;
    Box source;
    Box corner;
  };

  // Splits `text` into images: every "file" attribute starts a new one; a text without
  // any attribute is taken as a bare file name. Unknown attributes are ignored.
  static std::vector<Item> Parse(const std::string& text);

  // Draws every image of `text` into `control` (the control's rectangle in the painter's
  // coordinates); dest boxes are relative to its top-left corner and cut at its edges.
  static void Paint(QPainter& painter, const QRect& control, const std::string& text);

  // Draws `image` (its `source` part, nine-sliced by `corner`) into `dest`.
  static void DrawNineSlice(QPainter& painter, const QImage& image, const Box& dest, Box source, const Box& corner);
};

}  // namespace uikit
