// Folder picker over QFileDialog.
#include "commonlib/uikit/BrowseForFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>

#include "commonlib/uikit/WindowImplBase.h"

namespace uikit {

namespace {

// Returns a directory from one of two sources: a stored test function when one is set, otherwise
// Qt's directory dialog. Either answer goes through the same removal of a trailing slash, so
// callers see one form. The function is a local static handed out by reference, which lets the
// setter replace it for later calls.
std::function<std::string(const std::string&)>& TestAnswer() {
  static std::function<std::string(const std::string&)> answer;
  return answer;
}

}  // namespace

std::string BrowseForFolder(WindowImplBase* owner, const std::string& initialDir) {
  std::string chosen;
  if (TestAnswer()) {
    chosen = TestAnswer()(initialDir);
  } else {
    QString start = initialDir.empty() ? QDir::currentPath() : QString::fromStdString(initialDir);
    // Start at the nearest directory that exists: a proposed install directory usually does not yet.
    while (!start.isEmpty() && !QDir(start).exists() && start != "/") start = QFileInfo(start).path();
    chosen = QFileDialog::getExistingDirectory(owner ? owner->GetHWND() : nullptr,
                                               QCoreApplication::translate("BrowseForFolder", "选择文件夹"), start,
                                               QFileDialog::ShowDirsOnly)
                 .toStdString();
  }
  // The size check keeps "/" as it is and avoids back() on the empty string of a cancelled dialog;
  // "/opt/app/" becomes "/opt/app".
  if (chosen.size() > 1 && chosen.back() == '/') chosen.pop_back();
  return chosen;
}

void SetBrowseForFolderForTest(std::function<std::string(const std::string&)> answer) {
  TestAnswer() = std::move(answer);
}

}  // namespace uikit
