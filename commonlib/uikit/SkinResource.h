// The skin: layouts, images and the style sheet of the skinned windows, read from the
// program's compiled-in resource bundle (or, for tests, from another root).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <functional>
#include <string>

namespace uikit {

class SkinResource {
 public:
  // Where skin files are read from; ":/skin/" (the resource bundle) unless replaced.
  static QString Root();
  static void SetRoot(const QString& root);

  // Reads a skin file whole; false when it does not exist or cannot be read.
  static bool ReadFile(const std::string& name, QByteArray& data);

  // A skin image, loaded once and cached; null when the file is missing or not an image.
  static const QImage* Image(const std::string& name);

  // Forgets every cached image (done when the last window is gone).
  static void Release();

  // A layout could not be loaded: shows the error box "加载资源文件失败" and ends the
  // process with exit code 1. Tests replace what happens with SetLoadFailureHandler.
  static void ReportLoadFailure();
  static void SetLoadFailureHandler(std::function<void()> handler);
};

}  // namespace uikit
