// Accessibility interface of the skinned progress control.
#include "commonlib/uikit/ProgressAccessible.h"

#include "commonlib/uikit/ProgressUI.h"

namespace uikit {

namespace {

// Lets assistive technology read the progress control's percentage, as a number and as text.
// Install registers the factory with Qt, which calls it when an object needs an interface; null
// means it does not serve that class name. Both readings ask the control at the time of the call,
// so no copy can go stale.
QAccessibleInterface* Create(const QString& className, QObject* object) {
  if (className != QLatin1String(CProgressUI::staticMetaObject.className())) return nullptr;
  auto* progress = qobject_cast<CProgressUI*>(object);
  return progress ? new ProgressAccessible(progress) : nullptr;
}

}  // namespace

ProgressAccessible::ProgressAccessible(CProgressUI* progress)
    : QAccessibleWidget(progress, QAccessible::ProgressBar), progress_(progress) {}

void ProgressAccessible::Install() {
  // The static's initialiser runs once, so repeated calls register a single factory.
  static const bool installed = [] {
    QAccessible::installFactory(&Create);
    return true;
  }();
  (void)installed;
}

void* ProgressAccessible::interface_cast(QAccessible::InterfaceType type) {
  // The pointer leaves as void*, so it must first be converted to the exact base that Qt will cast
  // it back to.
  if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

QString ProgressAccessible::text(QAccessible::Text t) const {
  if (t == QAccessible::Value) return QStringLiteral("%1%").arg(progress_->GetPercent());
  return QAccessibleWidget::text(t);
}

QVariant ProgressAccessible::currentValue() const { return progress_->GetPercent(); }

}  // namespace uikit
