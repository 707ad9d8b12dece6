// Message box window and the ShowMessageBox convenience.
#include "app/MsgBoxDlg.h"

#include "commonlib/uikit/ButtonUI.h"
#include "commonlib/uikit/EditUI.h"
#include "commonlib/uikit/LabelUI.h"

// Runs the program's message window, from its strings to the number of the button pressed. The
// constructor only keeps the strings, and InitWindow later finds the skin's controls and fills
// them. CreateMessageBox makes and shows the window and then adjusts captions and visibility, and
// ShowMessageBox adds the modal run. A click ends in Notify, which closes the window with 1 or 2.
// The object then deletes itself in OnFinalMessage, so a pointer to it must not be used after
// that.
CMsgBoxDlg::CMsgBoxDlg(std::string text, std::string title, std::string codeText)
    : text_(std::move(text)), title_(std::move(title)), codeText_(std::move(codeText)) {}

CMsgBoxDlg::~CMsgBoxDlg() = default;

void CMsgBoxDlg::InitWindow() {
  btnClose_ = FindControl<uikit::CButtonUI>("btn_close");
  btnOk_ = FindControl<uikit::CButtonUI>("btn_ok");
  btnCancel_ = FindControl<uikit::CButtonUI>("btn_cancel");
  lbText_ = FindControl<uikit::CLabelUI>("lb_text");
  lbTitle_ = FindControl<uikit::CLabelUI>("lb_title");
  hltBtn0_ = FindControl("hlt_btn_0");
  lbCode_ = FindControl<uikit::CLabelUI>("lb_code");
  editAddress_ = FindControl<uikit::CEditUI>("edit_address");
  // A skin may leave out any of these controls: a missing one stays null and its text is simply
  // not shown.
  if (lbText_) lbText_->SetText(text_);
  if (lbTitle_) lbTitle_->SetText(title_);
  if (lbCode_) lbCode_->SetText(codeText_);
}

void CMsgBoxDlg::OnFinalMessage() {
  WindowImplBase::OnFinalMessage();
  // Must stay the last statement, since no member may be touched afterwards; it also means the box
  // has to come from new.
  delete this;
}

void CMsgBoxDlg::Notify(uikit::TNotifyUI& msg) {
  if (msg.sType != "click") return;
  const std::string name = msg.SenderName();
  if (name == "btn_ok") {
    Close(1);
  } else if (name == "btn_cancel" || name == "btn_close") {
    Close(2);
  }
}

void CMsgBoxDlg::ShowAddress(const std::string& address) {
  if (!editAddress_) return;
  if (lbCode_) lbCode_->SetVisible(false);
  editAddress_->SetText(address);
  editAddress_->setCursorPosition(0);  // the address's start (its host) in view
  editAddress_->setToolTip(QString::fromStdString(address));
  // Assistive tools announce the field by the message text; without that label the name is empty.
  editAddress_->setAccessibleName(lbText_ ? lbText_->text() : QString());
  editAddress_->SetVisible(true);
}

CMsgBoxDlg* CreateMessageBox(uikit::WindowImplBase* owner, const std::string& title, const std::string& text,
                             const std::string& okText, const std::string& cancelText, const std::string& codeText,
                             bool showClose, bool showCancel) {
  auto* box = new CMsgBoxDlg(text, title, codeText);  // deletes itself when closed
  if (!box->Create(owner, title, uikit::kWsPopup, 0)) {
    // OnFinalMessage is not relied on when no window came into being, so the box is freed here.
    delete box;
    return nullptr;
  }
  box->CenterWindow();
  box->ShowWindow(true, true);
  if (!okText.empty()) {
    if (auto* ok = box->FindControl("btn_ok")) ok->SetText(okText);
  }
  if (!cancelText.empty()) {
    if (auto* cancel = box->FindControl("btn_cancel")) cancel->SetText(cancelText);
  }
  if (auto* close = box->FindControl("btn_close")) close->SetVisible(showClose);
  if (auto* cell = box->FindControl("hlt_btn_0")) cell->SetVisible(showCancel);
  return box;
}

int ShowMessageBox(uikit::WindowImplBase* owner, const std::string& title, const std::string& text,
                   const std::string& okText, const std::string& cancelText, const std::string& codeText,
                   bool showClose, bool showCancel) {
  CMsgBoxDlg* box = CreateMessageBox(owner, title, text, okText, cancelText, codeText, showClose, showCancel);
  // The box may already be deleted when ShowModal returns, so only the result is passed on. 0
  // means no box could be created, which differs from both button results.
  return box ? box->ShowModal() : 0;
}
