/*
 * Checks the text form in which skin images are described, first as parsed data and then as
 * painted pixels. Parse turns a text into a list of items with a file and optional boxes, which
 * the first tests compare field by field. The painting tests write a small three-coloured image to
 * a temporary folder, make that folder the skin root and let Paint draw a description into a
 * transparent picture. Single pixels then show which part of the image landed where, and a pixel
 * with alpha 0 shows that nothing was drawn there.
 */
#include "commonlib/uikit/ImageDescription.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include "commonlib/uikit/SkinResource.h"

using uikit::ImageDescription;

TEST(ImageDescription, ParsesSeveralImagesWithTheirAttributes) {
  auto items = ImageDescription::Parse(
      "file='a.png' dest='0,0,500,30' \t\t   file='b.png' corner='0,10,110,10' dest='0,0,200,30' "
      "file='c.png' corner='0,0,0,0' dest='5,0,85,30' source='0,0,80,30'");
  // Fatal on purpose: the lines below index the items and would read past the end of a shorter
  // list.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].file, "a.png");
  EXPECT_TRUE(items[0].hasDest);
  // The extra parentheses keep the macro from taking the commas inside the braces as separators of
  // its own arguments.
  EXPECT_EQ(items[0].dest, (ImageDescription::Box{0, 0, 500, 30}));
  EXPECT_FALSE(items[0].hasSource);
  EXPECT_EQ(items[1].corner, (ImageDescription::Box{0, 10, 110, 10}));
  EXPECT_EQ(items[1].dest, (ImageDescription::Box{0, 0, 200, 30}));
  EXPECT_TRUE(items[2].hasSource);
  EXPECT_EQ(items[2].source, (ImageDescription::Box{0, 0, 80, 30}));
  EXPECT_EQ(items[2].dest, (ImageDescription::Box{5, 0, 85, 30}));
}

TEST(ImageDescription, BareNameAndBrokenTexts) {
  auto bare = ImageDescription::Parse("  logo.png ");
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].file, "logo.png");
  EXPECT_FALSE(bare[0].hasDest);
  EXPECT_TRUE(ImageDescription::Parse("").empty());
  // an unterminated value ends the text; what came before stays
  auto cut = ImageDescription::Parse("file='a.png' dest='1,2,3");
  ASSERT_EQ(cut.size(), 1u);
  // The item survives with its file, but the cut-off dest counts as not given rather than as a box
  // with a made-up fourth number.
  EXPECT_FALSE(cut[0].hasDest);
  // a box with the wrong count of numbers is not taken
  auto three = ImageDescription::Parse("file='a.png' dest='1,2,3'");
  ASSERT_EQ(three.size(), 1u);
  EXPECT_FALSE(three[0].hasDest);
}

// The skin root is shared by the whole process, so it is set for each test and put back
// afterwards; otherwise later tests would look in a deleted folder.
class ImagePaint : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // 10 x 4 image: left 2 columns red, right 2 columns blue, middle green
    QImage img(10, 4, QImage::Format_ARGB32);
    for (int x = 0; x < 10; ++x) {
      // Columns 0 and 1 are red, 2 to 7 green, 8 and 9 blue, so a pixel's colour tells which part
      // of the image it came from.
      QColor c = x < 2 ? Qt::red : (x >= 8 ? Qt::blue : Qt::green);
      for (int y = 0; y < 4; ++y) img.setPixelColor(x, y, c);
    }
    ASSERT_TRUE(img.save(dir_.filePath("bar.png")));
    uikit::SkinResource::SetRoot(dir_.path() + "/");
  }
  void TearDown() override { uikit::SkinResource::SetRoot(":/skin/"); }

  QImage Render(const std::string& text, int w = 40, int h = 4) {
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents. Clearing it first is what makes alpha 0 mean "not
    // painted".
    out.fill(Qt::transparent);
    QPainter p(&out);
    ImageDescription::Paint(p, QRect(0, 0, w, h), text);
    return out;
  }

  QTemporaryDir dir_;
};

TEST_F(ImagePaint, NineSliceKeepsCornersAndStretchesTheMiddle) {
  // The corner box gives the fixed edges as left, top, right, bottom. Two columns on each side
  // keep their width, at 0 to 1 and 38 to 39, and the six green columns are stretched over the 36
  // between them.
  QImage out = Render("file='bar.png' corner='2,0,2,0' dest='0,0,40,4'");
  EXPECT_EQ(out.pixelColor(0, 1), QColor(Qt::red));
  EXPECT_EQ(out.pixelColor(1, 1), QColor(Qt::red));
  EXPECT_EQ(out.pixelColor(2, 1), QColor(Qt::green));
  EXPECT_EQ(out.pixelColor(37, 1), QColor(Qt::green));
  EXPECT_EQ(out.pixelColor(38, 1), QColor(Qt::blue));
  EXPECT_EQ(out.pixelColor(39, 1), QColor(Qt::blue));
}

TEST_F(ImagePaint, RightCornerAsWideAsTheDestShowsOnlyTheImagesEnd) {
  // how the progress fill is drawn when it is narrower than its head
  QImage out = Render("file='bar.png' corner='0,0,2,0' dest='0,0,2,4'");
  // The fixed right edge of 2 takes up the whole dest of 2, so no width is left for the red and
  // green parts.
  EXPECT_EQ(out.pixelColor(0, 0), QColor(Qt::blue));
  EXPECT_EQ(out.pixelColor(1, 0), QColor(Qt::blue));
  EXPECT_EQ(out.pixelColor(2, 0).alpha(), 0);
}

TEST_F(ImagePaint, SourcePartAndDestOutsideTheControl) {
  // Boxes are left, top, right, bottom, with the right edge excluded. Source 8 to 10 picks the two
  // blue columns, and they are stretched over columns 10 to 13; column 14 stays clear.
  QImage out = Render("file='bar.png' source='8,0,10,4' dest='10,0,14,4'");
  EXPECT_EQ(out.pixelColor(9, 0).alpha(), 0);
  EXPECT_EQ(out.pixelColor(10, 0), QColor(Qt::blue));
  EXPECT_EQ(out.pixelColor(13, 0), QColor(Qt::blue));
  EXPECT_EQ(out.pixelColor(14, 0).alpha(), 0);
  // an empty or inverted dest draws nothing
  QImage none = Render("file='bar.png' dest='20,0,20,4' file='bar.png' dest='30,0,25,4'");
  // The first dest runs from 20 to 20 and the second from 30 to 25. Checking the full row would
  // also catch an inverted box drawn mirrored.
  for (int x = 0; x < 40; ++x) EXPECT_EQ(none.pixelColor(x, 0).alpha(), 0) << x;
}

TEST_F(ImagePaint, MissingImageDrawsNothingButTheOthersDraw) {
  QImage out = Render("file='gone.png' dest='0,0,40,4' file='bar.png' dest='0,0,10,4'");
  EXPECT_EQ(out.pixelColor(0, 0), QColor(Qt::red));
  // Column 20 lies in the dest of the missing file but outside that of the second one, so it must
  // stay clear.
  EXPECT_EQ(out.pixelColor(20, 0).alpha(), 0);
}
