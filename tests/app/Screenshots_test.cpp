// Renders every view of the installer's windows in both languages, each with the
// keyboard focus on one control: the three pages (the directory check passing and
// failing, the progress line while downloading and installing) and each message box.
// Checks that each renders at its size and that the views differ; with
// LMXQ_SCREENSHOT_DIR set (scripts/screenshots) it also saves them as PNG files there,
// named <language>-<number>-<view>.png.
#include <gtest/gtest.h>

#include <QDir>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "commonlib/uikit/ShadowSupport.h"
#include "tests/app/ViewTour.h"

namespace {

class Screenshots : public ::testing::TestWithParam<UiLanguage::Language> {
 protected:
  void SetUp() override {
    uikit::SetQuitHandlerForTest([](int) {});
    if (const char* dir = std::getenv("LMXQ_SCREENSHOT_DIR")) outDir_ = dir;
  }
  void TearDown() override { uikit::SetQuitHandlerForTest({}); }

  void Keep(const std::string& name, const QImage& image) {
    ASSERT_FALSE(image.isNull()) << name;
    shots_[name] = image;
    if (outDir_.empty()) return;
    QDir().mkpath(QString::fromStdString(outDir_));
    char file[160];
    std::snprintf(file, sizeof file, "%s/%s-%02zu-%s.png", outDir_.c_str(), UiLanguage::Code(GetParam()), shots_.size(),
                  name.c_str());
    EXPECT_TRUE(image.save(QString::fromUtf8(file))) << file;
  }

  std::string outDir_;
  std::map<std::string, QImage> shots_;
};

}  // namespace

TEST_P(Screenshots, EveryViewRendersWithTheFocusShown) {
  if (!uitest::PrivateMounts()) GTEST_SKIP() << "needs root for tmpfs disks";
  uitest::LanguageScope language(GetParam());
  ASSERT_TRUE(language.ok());
  uitest::DiskTree tree;
  const std::string disk = tree.Disk("data", 200);
  const std::string full = tree.Disk("full", 100);
  ASSERT_FALSE(disk.empty());

  uitest::ViewTour(disk, full).Run([&](const uitest::View& view) {
    EXPECT_TRUE(uitest::TabTo(view.front, view.focusTarget)) << view.name << " " << view.focusTarget;
    const QSize client = view.name.rfind("box-", 0) == 0 ? QSize(280, 115) : QSize(540, 355);
    EXPECT_EQ(view.front->GetHWND()->size(), uitest::WithShadow(client)) << view.name;
    Keep(view.name, uitest::Compose(view.windows));
  });

  ASSERT_EQ(shots_.size(), 15u);
  EXPECT_NE(shots_["start-page"], shots_["directory-page-passing"]);
  EXPECT_NE(shots_["directory-page-passing"], shots_["directory-page-no-space"]);
  EXPECT_NE(shots_["start-page"], shots_["progress-page-downloading"]);
  EXPECT_NE(shots_["box-quit"], shots_["box-agreement"]);
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, Screenshots,
                         ::testing::Values(UiLanguage::Language::kChinese, UiLanguage::Language::kEnglish),
                         [](const auto& info) { return std::string(UiLanguage::Code(info.param)); });
