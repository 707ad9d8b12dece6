// Builds a window's content from a layout (Qt Designer .ui XML) of the skin, creating
// the kit's own control classes for the class names the layouts use.
#pragma once

#include <QUiLoader>
#include <string>

namespace uikit {

class SkinLoader : public QUiLoader {
  Q_OBJECT

 public:
  explicit SkinLoader(QObject* parent = nullptr);

  QWidget* createWidget(const QString& className, QWidget* parent = nullptr, const QString& name = QString()) override;

  // The layout `file` of the skin as a widget tree under `parent`; null when the file
  // is missing or not a usable layout.
  static QWidget* LoadLayout(const std::string& file, QWidget* parent);
};

}  // namespace uikit
