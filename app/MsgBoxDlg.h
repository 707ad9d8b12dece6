// The program's one message box: a small skinned modal window with a title, an icon,
// a text, an optional code line and one or two buttons. Result 1 is the OK button (or
// an owner closing it with 1), 2 the cancel or close button.
#pragma once

#include <string>

#include "commonlib/uikit/WindowImplBase.h"

namespace uikit {
class CButtonUI;
class CEditUI;
class CLabelUI;
class CControlUI;
}  // namespace uikit

class CMsgBoxDlg : public uikit::WindowImplBase {
 public:
  // Always created with new: the box deletes itself once its window is gone.
  CMsgBoxDlg(std::string text, std::string title, std::string codeText);
  ~CMsgBoxDlg() override;

  std::string GetWindowClassName() const override { return "lumioim"; }
  std::string GetSkinFolder() override { return {}; }
  std::string GetSkinFile() override { return "MessageBox.xml"; }
  void InitWindow() override;
  void OnFinalMessage() override;
  void Notify(uikit::TNotifyUI& msg) override;
  // Neither Escape nor Enter closes the box: only its buttons answer it.
  long ResponseDefaultKeyEvent(uintptr_t key) override { return 0; }
  // Shows `address` whole in the button bar, in place of the code line: a read-only field
  // that scrolls, whose text the user can select and copy.
  void ShowAddress(const std::string& address);

 private:
  std::string text_;
  std::string title_;
  std::string codeText_;
  uikit::CButtonUI* btnClose_ = nullptr;
  uikit::CButtonUI* btnOk_ = nullptr;
  uikit::CButtonUI* btnCancel_ = nullptr;
  uikit::CLabelUI* lbText_ = nullptr;
  uikit::CLabelUI* lbTitle_ = nullptr;
  uikit::CControlUI* hltBtn0_ = nullptr;
  uikit::CLabelUI* lbCode_ = nullptr;
  uikit::CEditUI* editAddress_ = nullptr;
};

// Creates and shows the box ShowMessageBox runs, for an owner that must be able to close
// it while it is open; null when it cannot be created. Run it with ShowModal().
CMsgBoxDlg* CreateMessageBox(uikit::WindowImplBase* owner, const std::string& title, const std::string& text,
                             const std::string& okText, const std::string& cancelText, const std::string& codeText,
                             bool showClose, bool showCancel);
// Shows a modal box owned by `owner` (may be null) and returns its result. Empty
// okText/cancelText keep the layout's captions; showCancel hides or shows the cancel
// button's cell, showClose the close button.
int ShowMessageBox(uikit::WindowImplBase* owner, const std::string& title, const std::string& text,
                   const std::string& okText, const std::string& cancelText, const std::string& codeText,
                   bool showClose, bool showCancel);
