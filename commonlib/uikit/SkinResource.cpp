// Skin files from the resource bundle, with an image cache and the load-failure exit.
#include "commonlib/uikit/SkinResource.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "commonlib/log/Log.h"

// Maps skin names to paths under a replaceable root and serves files and images from there. Files
// are read afresh on each call, while images stay in a process-wide cache until Release() or a
// change of root. The root, the cache and the failure handler are function-local statics, created
// on first use.
static constexpr const char* kLogModule = ".\\uikit\\SkinResource";

namespace uikit {

namespace {

QString& RootPath() {
  static QString root = QStringLiteral(":/skin/");
  return root;
}

// Missing images are cached too (as null images), so a description naming one costs
// one lookup per paint, not one file probe.
QHash<QString, QImage>& Cache() {
  static QHash<QString, QImage> cache;
  return cache;
}

std::function<void()>& FailureHandler() {
  static std::function<void()> handler;
  return handler;
}

QString PathOf(const std::string& name) {
  QString root = RootPath();
  if (!root.endsWith('/')) root += '/';
  return root + QString::fromStdString(name);
}

}  // namespace

QString SkinResource::Root() { return RootPath(); }

void SkinResource::SetRoot(const QString& root) {
  RootPath() = root;
  // Cache keys are bare names without the root, so images of the old root would otherwise be
  // served for the new one.
  Release();
}

bool SkinResource::ReadFile(const std::string& name, QByteArray& data) {
  if (name.empty()) return false;
  QFile file(PathOf(name));
  if (!file.open(QIODevice::ReadOnly)) return false;
  data = file.readAll();
  return true;
}

const QImage* SkinResource::Image(const std::string& name) {
  if (name.empty()) return nullptr;
  QString key = QString::fromStdString(name);
  auto it = Cache().find(key);
  if (it == Cache().end()) {
    QImage image;
    if (!image.load(PathOf(name))) LMXQ_WARN("skin image %s missing", name.c_str());
    it = Cache().insert(key, image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  }
  // The pointer leads into the hash: a later insertion may move the entry and Release() destroys
  // it, so use it at once and don't keep it.
  return it->isNull() ? nullptr : &*it;
}

void SkinResource::Release() { Cache().clear(); }

void SkinResource::ReportLoadFailure() {
  LMXQ_ERRO("加载资源文件失败");
  if (FailureHandler()) {
    FailureHandler()();
    // With a handler set, control returns to the caller, which must cope with the missing layout.
    return;
  }
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Duilib"),
                  QCoreApplication::translate("SkinResource", "加载资源文件失败"), QMessageBox::Ok);
  box.exec();
  // _Exit runs no destructors or atexit handlers and need not flush stdio, so buffered output is
  // written out first.
  std::fflush(nullptr);
  std::_Exit(1);
}

void SkinResource::SetLoadFailureHandler(std::function<void()> handler) { FailureHandler() = std::move(handler); }

}  // namespace uikit
