// What a screen reader learns of a skinned progress control: a progress bar with its
// name from the layout and its value in percent.
#pragma once

#include <QAccessibleWidget>

namespace uikit {

class CProgressUI;

class ProgressAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit ProgressAccessible(CProgressUI* progress);

  // Registers the interface for every CProgressUI (once per process).
  static void Install();

  void* interface_cast(QAccessible::InterfaceType type) override;
  QString text(QAccessible::Text t) const override;
  QVariant currentValue() const override;
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return 100; }
  QVariant minimumValue() const override { return 0; }
  QVariant minimumStepSize() const override { return 1; }

 private:
  CProgressUI* progress_;
};

}  // namespace uikit
