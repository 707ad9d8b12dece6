/*
 * Opens the real modal message box and operates it from inside its own event loop. RunBox queues
 * the test's action, then blocks in ShowMessageBox until that action has closed the box, and hands
 * back the answer: 1 for OK, 2 for cancel or close. An action that does not close the box would
 * leave the test hanging.
 */
#include "app/MsgBoxDlg.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTimer>

#include "commonlib/uikit/ButtonUI.h"
#include "commonlib/uikit/LabelUI.h"
#include "tests/app/UiTestSupport.h"

namespace {

// Runs `act` on the box once it is shown modally, then returns ShowMessageBox's result.
int RunBox(const std::function<void(CMsgBoxDlg*)>& act, bool showClose = true, bool showCancel = true,
           const std::string& ok = "", const std::string& cancel = "") {
  // Queued before the box exists, because the call below does not return while it is open. A
  // failed ASSERT in here leaves only the callback.
  QTimer::singleShot(0, [act] {
    CMsgBoxDlg* box = uitest::OpenBox();
    ASSERT_NE(box, nullptr);
    act(box);
  });
  return ShowMessageBox(nullptr, "提示信息", "文件已损坏，请重新下载！", ok, cancel, "code:28 type:5", showClose,
                        showCancel);
}

void Click(CMsgBoxDlg* box, const char* name) { box->FindControl<uikit::CButtonUI>(name)->click(); }

}  // namespace

TEST(MsgBox, ButtonsAnswerOneOrTwo) {
  EXPECT_EQ(RunBox([](CMsgBoxDlg* b) { Click(b, "btn_ok"); }), 1);
  EXPECT_EQ(RunBox([](CMsgBoxDlg* b) { Click(b, "btn_cancel"); }), 2);
  EXPECT_EQ(RunBox([](CMsgBoxDlg* b) { Click(b, "btn_close"); }), 2);
  // an owner closing the box with 1 counts as OK
  EXPECT_EQ(RunBox([](CMsgBoxDlg* b) { b->Close(1); }), 1);
  EXPECT_TRUE(uitest::OpenBoxes().empty());
}

TEST(MsgBox, EscapeAndEnterDoNothing) {
  bool stillOpen = false;
  int result = RunBox([&](CMsgBoxDlg* b) {
    // Return and the keypad's Enter are separate keys in Qt, so both are tried.
    for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QApplication::sendEvent(b->GetHWND(), &press);
    }
    uitest::Pump();
    // Comparing the pointer makes sure it is still the same box and not a new one.
    stillOpen = uitest::OpenBox() == b && b->IsWindow();
    Click(b, "btn_cancel");
  });
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(result, 2);
}

TEST(MsgBox, TextsCaptionsAndHiddenParts) {
  // Filled from inside the callback, since the box is gone once RunBox returns.
  std::map<std::string, std::string> texts;
  bool cancelShown = true, closeShown = true;
  RunBox(
      [&](CMsgBoxDlg* b) {
        for (const char* name : {"lb_title", "lb_text", "lb_code", "btn_ok", "btn_cancel"}) {
          texts[name] = b->FindControl(name)->GetText();
        }
        // Asks whether the button itself is hidden within the box, whatever the state of the
        // window.
        cancelShown = b->FindControl("btn_cancel")->GetWidget()->isVisibleTo(b->GetRoot());
        closeShown = b->FindControl("btn_close")->GetWidget()->isVisibleTo(b->GetRoot());
        EXPECT_EQ(b->GetClientSize(), QSize(280, 115));
        EXPECT_EQ(b->GetHWND()->windowTitle(), "提示信息");
        Click(b, "btn_ok");
      },
      /*showClose=*/false, /*showCancel=*/false, /*ok=*/"", /*cancel=*/"退出安装");
  EXPECT_EQ(texts["lb_title"], "提示信息");
  EXPECT_EQ(texts["lb_text"], "文件已损坏，请重新下载！");
  EXPECT_EQ(texts["lb_code"], "code:28 type:5");
  EXPECT_EQ(texts["btn_ok"], "确定");  // empty okText keeps the caption
  // A hidden button still takes its caption.
  EXPECT_EQ(texts["btn_cancel"], "退出安装");
  EXPECT_FALSE(cancelShown);
  EXPECT_FALSE(closeShown);

  // The opposite combination: own OK caption, default cancel caption, both optional buttons shown.
  RunBox(
      [&](CMsgBoxDlg* b) {
        texts["btn_ok"] = b->FindControl("btn_ok")->GetText();
        cancelShown = b->FindControl("btn_cancel")->GetWidget()->isVisibleTo(b->GetRoot());
        closeShown = b->FindControl("btn_close")->GetWidget()->isVisibleTo(b->GetRoot());
        Click(b, "btn_ok");
      },
      true, true, "重新下载", "");
  EXPECT_EQ(texts["btn_ok"], "重新下载");
  EXPECT_TRUE(cancelShown);
  EXPECT_TRUE(closeShown);
}
