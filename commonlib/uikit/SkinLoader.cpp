// Layout loading through QUiLoader with the kit's control factory.
#include "commonlib/uikit/SkinLoader.h"

#include <QBuffer>

#include "commonlib/log/Log.h"
#include "commonlib/uikit/ButtonUI.h"
#include "commonlib/uikit/ContainerUI.h"
#include "commonlib/uikit/EditUI.h"
#include "commonlib/uikit/LabelUI.h"
#include "commonlib/uikit/OptionUI.h"
#include "commonlib/uikit/ProgressUI.h"
#include "commonlib/uikit/SkinResource.h"
#include "commonlib/uikit/TabLayoutUI.h"

// Turns a layout file of the skin into a widget tree. LoadLayout reads the whole file into memory
// and runs a temporary loader over it; while parsing, QUiLoader calls back createWidget, which
// builds the kit's classes itself and leaves other class names to Qt. Failures are logged and come
// back as null.
static constexpr const char* kLogModule = ".\\uikit\\SkinLoader";

namespace uikit {

SkinLoader::SkinLoader(QObject* parent) : QUiLoader(parent) {}

QWidget* SkinLoader::createWidget(const QString& className, QWidget* parent, const QString& name) {
  QWidget* w = nullptr;
  if (className == "CContainerUI" || className == "CVerticalLayoutUI" || className == "CHorizontalLayoutUI") {
    w = new CContainerUI(parent);
  } else if (className == "CLabelUI") {
    w = new CLabelUI(parent);
  } else if (className == "CButtonUI") {
    w = new CButtonUI(parent);
  } else if (className == "COptionUI") {
    w = new COptionUI(parent);
  } else if (className == "CEditUI") {
    w = new CEditUI(parent);
  } else if (className == "CProgressUI") {
    w = new CProgressUI(parent);
  } else if (className == "CTabLayoutUI") {
    w = new CTabLayoutUI(parent);
  } else {
    return QUiLoader::createWidget(className, parent, name);
  }
  // The base class names the widgets it creates, but the kit's own must be named here:
  // WindowImplBase registers controls by object name, and one without a name cannot be found.
  w->setObjectName(name);
  return w;
}

QWidget* SkinLoader::LoadLayout(const std::string& file, QWidget* parent) {
  QByteArray data;
  if (!SkinResource::ReadFile(file, data)) {
    LMXQ_ERRO("layout %s not found in the skin", file.c_str());
    return nullptr;
  }
  // The buffer reads from data without owning it, so data has to outlive the load.
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  SkinLoader loader;
  QWidget* root = loader.load(&buffer, parent);
  if (!root) {
    LMXQ_ERRO("layout %s unusable: %s", file.c_str(), loader.errorString().toUtf8().constData());
    return nullptr;
  }
  return root;
}

}  // namespace uikit
