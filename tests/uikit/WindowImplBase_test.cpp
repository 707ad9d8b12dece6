/*
 * Runs real windows built from a small layout file and checks how they are created, driven and
 * closed. The fixture writes the layout to a temporary folder and points the skin root at it, and
 * a window subclass records the messages and notifications it gets before passing them to its
 * base. Tests then send clicks, keys, timers and close requests and compare the records.
 * Notifications arrive during the call that causes them, while a close requested by key, click or
 * Close needs the event loop, so those tests pump events before they look.
 */
#include "commonlib/uikit/WindowImplBase.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "commonlib/uikit/ButtonUI.h"
#include "commonlib/uikit/EditUI.h"
#include "commonlib/uikit/LabelUI.h"
#include "commonlib/uikit/OptionUI.h"
#include "commonlib/uikit/ShadowSupport.h"
#include "commonlib/uikit/SkinResource.h"
#include "commonlib/uikit/TabLayoutUI.h"

namespace {

// A small layout of our own, so the kit is tested apart from the program's skin.
const char* kLayout = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>Probe</class>
 <widget class="CContainerUI" name="root">
  <property name="geometry"><rect><x>0</x><y>0</y><width>200</width><height>120</height></rect></property>
  <property name="caption" stdset="0"><string>0,0,0,30</string></property>
  <property name="shadowborder" stdset="0"><string>5,4,5,6</string></property>
  <widget class="CTabLayoutUI" name="tabs">
   <property name="geometry"><rect><x>0</x><y>30</y><width>200</width><height>90</height></rect></property>
   <widget class="CContainerUI" name="page0">
    <widget class="CButtonUI" name="btn_go">
     <property name="geometry"><rect><x>10</x><y>10</y><width>60</width><height>24</height></rect></property>
     <property name="text"><string>Go</string></property>
    </widget>
    <widget class="CEditUI" name="edit">
     <property name="geometry"><rect><x>10</x><y>40</y><width>120</width><height>24</height></rect></property>
    </widget>
   </widget>
   <widget class="CContainerUI" name="page1">
    <widget class="COptionUI" name="opt">
     <property name="geometry"><rect><x>10</x><y>10</y><width>60</width><height>20</height></rect></property>
     <property name="checked"><bool>true</bool></property>
    </widget>
   </widget>
  </widget>
  <widget class="CLabelUI" name="lbl">
   <property name="geometry"><rect><x>80</x><y>5</y><width>100</width><height>20</height></rect></property>
   <property name="text"><string>hello</string></property>
  </widget>
  <widget class="CButtonUI" name="btn_close">
   <property name="geometry"><rect><x>170</x><y>0</y><width>30</width><height>30</height></rect></property>
  </widget>
  <widget class="CButtonUI" name="btn_min">
   <property name="geometry"><rect><x>140</x><y>0</y><width>30</width><height>30</height></rect></property>
  </widget>
 </widget>
</ui>
)";

// Records what the window receives without changing what the base does with it, except for keys
// when keepKeys is set. The records live in this object, not in the native window, so they can
// still be read after the close.
class ProbeWindow : public uikit::WindowImplBase {
 public:
  explicit ProbeWindow(std::string skin = "probe.xml") : skin_(std::move(skin)) {}
  std::string GetWindowClassName() const override { return "Probe"; }
  std::string GetSkinFile() override { return skin_; }
  void InitWindow() override { initialised = true; }
  long HandleMessage(uint32_t msg, uintptr_t w, intptr_t l) override {
    // Recorded before the base acts on it, so the message that closes the window is in the list as
    // well.
    messages.push_back({msg, w});
    return WindowImplBase::HandleMessage(msg, w, l);
  }
  void Notify(uikit::TNotifyUI& n) override {
    std::string text;
    // The edit's text is read at the moment of the notification, which shows whether the control
    // already held its new text then. Without an edit the last part stays empty.
    if (auto* edit = FindControl("edit")) text = edit->GetText();
    // The parts are type, sender, wParam and edit text: a change of the edit to /opt/a gives
    // "textchanged:edit:0:/opt/a", a tick of timer 1 on lbl gives "timer:lbl:1:".
    notes.push_back(n.sType + ":" + n.SenderName() + ":" + std::to_string(n.wParam) + ":" + text);
    WindowImplBase::Notify(n);
  }
  long ResponseDefaultKeyEvent(uintptr_t key) override {
    // Returning 0 without calling the base leaves out its default key handling, which is what
    // closes the window on Escape.
    return keepKeys ? 0 : WindowImplBase::ResponseDefaultKeyEvent(key);
  }
  void OnFinalMessage() override {
    finals++;
    // An empty std::function throws when called, and most tests set none.
    if (onFinal) onFinal();
  }

  std::string skin_;
  bool initialised = false;
  bool keepKeys = false;
  int finals = 0;
  std::function<void()> onFinal;
  std::vector<std::pair<uint32_t, uintptr_t>> messages;
  std::vector<std::string> notes;
};

// Runs the event loop until done() holds or maxMs / 5 rounds have passed. A round handles events
// for up to 5 ms and then sleeps 5 ms, so the limit is approximate and can take longer than maxMs.
// It does not report a time-out, so callers have to check the condition themselves. With a
// condition that is never true it serves as a plain wait: 60 gives 12 rounds.
void PumpUntil(const std::function<bool()>& done, int maxMs = 2000) {
  for (int i = 0; i < maxMs / 5 && !done(); ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void SendKey(QWidget* w, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  // sendEvent delivers the event before it returns, so an event on the stack is enough. postEvent
  // would need one from the heap.
  QApplication::sendEvent(w, &press);
}

// The skin root is global to the process: it points to this test's folder while the test runs and
// goes back to the built-in skin afterwards.
class Kit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QFile f(dir_.filePath("probe.xml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kLayout);
    // Closing flushes the buffered text to disk, so a window created next reads the complete
    // layout.
    f.close();
    uikit::SkinResource::SetRoot(dir_.path() + "/");
  }
  void TearDown() override { uikit::SkinResource::SetRoot(":/skin/"); }
  QTemporaryDir dir_;
};

}  // namespace

TEST_F(Kit, CreateBuildsTheLayoutAtItsSizeWithTheShadowAround) {
  ProbeWindow w;
  ASSERT_TRUE(w.Create(nullptr, "probe", uikit::kWsPopup, 0));
  EXPECT_TRUE(w.initialised);
  EXPECT_EQ(w.GetClientSize(), QSize(200, 120));
  // The shadow border 5,4,5,6 is added around the 200 x 120 layout: 5 + 200 + 5 = 210 wide and 4 +
  // 120 + 6 = 130 high.
  EXPECT_EQ(w.GetHWND()->size(), QSize(210, 130));
  EXPECT_TRUE(w.GetHWND()->windowFlags() & Qt::FramelessWindowHint);
  // Equal minimum and maximum mean that the window cannot be resized.
  EXPECT_EQ(w.GetHWND()->minimumSize(), w.GetHWND()->maximumSize());
  EXPECT_EQ(w.GetHWND()->windowTitle(), "probe");
  ASSERT_NE(w.FindControl<uikit::CButtonUI>("btn_go"), nullptr);
  EXPECT_EQ(w.FindControl<uikit::CLabelUI>("btn_go"), nullptr);  // wrong kind
  EXPECT_EQ(w.FindControl("nothing"), nullptr);
  EXPECT_EQ(w.FindControl("lbl")->GetText(), "hello");
  // Positions are relative to the client area, without the shadow: the button is at y 10 on its
  // page and the tabs start at y 30, which gives 40.
  EXPECT_EQ(w.FindControl("btn_go")->GetPos(), QRect(10, 40, 60, 24));
  // The option sits on the page that is not selected, so hidden pages are built and searchable
  // too.
  EXPECT_TRUE(w.FindControl<uikit::COptionUI>("opt")->IsSelected());
  auto* tabs = w.FindControl<uikit::CTabLayoutUI>("tabs");
  EXPECT_EQ(tabs->GetCurSel(), 0);
  EXPECT_TRUE(tabs->SelectItem(1));
  // The two pages have the indexes 0 and 1. A refused index must leave the selection where it was,
  // as the next line checks.
  EXPECT_FALSE(tabs->SelectItem(2));
  EXPECT_EQ(tabs->GetCurSel(), 1);
}

TEST_F(Kit, WithoutCompositingTheWindowHasNoShadowMargin) {
  // Must come before Create, which takes the shadow margin into the window's size. The setting is
  // global, so it is reset as soon as the window exists.
  uikit::ShadowSupport::Force(false);
  ProbeWindow w;
  ASSERT_TRUE(w.Create(nullptr, "probe", uikit::kWsPopup, 0));
  uikit::ShadowSupport::Reset();
  EXPECT_EQ(w.GetHWND()->size(), QSize(200, 120));
  EXPECT_FALSE(w.GetHWND()->testAttribute(Qt::WA_TranslucentBackground));
  // The same position as with a shadow, so code that places controls need not know whether there
  // is a margin.
  EXPECT_EQ(w.FindControl("btn_go")->GetPos(), QRect(10, 40, 60, 24));
}

TEST_F(Kit, DraggingTheCaptionAreaMovesTheWindow) {
  ProbeWindow w;
  ASSERT_TRUE(w.Create(nullptr, "probe", uikit::kWsPopup, 0));
  w.ShowWindow();
  w.GetHWND()->move(100, 100);
  QWidget* root = w.GetRoot();
  // Sends one left-button event with both its local and its global position. A release carries no
  // held button, as in a real event, since the button is already up by then.
  auto mouse = [&](QEvent::Type type, QPoint local, QPoint global) {
    QMouseEvent e(type, local, global, Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(root, &e);  // the root ignores it; it reaches the window
  };
  QPoint start = root->mapToGlobal(QPoint(50, 15));  // inside the 30-pixel caption
  mouse(QEvent::MouseButtonPress, QPoint(50, 15), start);
  mouse(QEvent::MouseMove, QPoint(90, 45), start + QPoint(40, 30));
  mouse(QEvent::MouseButtonRelease, QPoint(90, 45), start + QPoint(40, 30));
  // Started at 100,100 and dragged by 40,30.
  EXPECT_EQ(w.GetHWND()->pos(), QPoint(140, 130));
  // below the caption nothing moves
  start = root->mapToGlobal(QPoint(50, 100));
  mouse(QEvent::MouseButtonPress, QPoint(50, 100), start);
  mouse(QEvent::MouseMove, QPoint(90, 130), start + QPoint(40, 30));
  mouse(QEvent::MouseButtonRelease, QPoint(90, 130), start + QPoint(40, 30));
  // The press at y 100 lies outside the caption, so the same drag leaves the window where the
  // first one put it.
  EXPECT_EQ(w.GetHWND()->pos(), QPoint(140, 130));
}

TEST_F(Kit, TextChangedIsSentBeforeTheSetterReturnsEvenForTheSameText) {
  ProbeWindow w;
  ASSERT_TRUE(w.Create(nullptr, "probe", uikit::kWsPopup, 0));
  auto* edit = w.FindControl<uikit::CEditUI>("edit");
  edit->SetText("/opt/a");
  ASSERT_EQ(w.notes.size(), 1u);
  // Checked with no event loop run in between, so the notification must have been sent from inside
  // SetText, with the new text already in place.
  EXPECT_EQ(w.notes[0], "textchanged:edit:0:/opt/a");
  edit->SetText("/opt/a");
  // Setting an equal text still counts as a change. Code that reacts to "textchanged" by setting
  // the text again would therefore call itself without end unless it guards against that.
  ASSERT_EQ(w.notes.size(), 2u);
  // typing produces it too
  edit->setFocus();
  QKeyEvent key(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b");
  QApplication::sendEvent(edit, &key);
  ASSERT_EQ(w.notes.size(), 3u);
  // The typed letter goes in after the text set before, so SetText leaves the cursor at the end.
  EXPECT_EQ(w.notes[2], "textchanged:edit:0:/opt/ab");
}

TEST_F(Kit, ProgramSentClickAndButtonClickAreDeliveredAtOnce) {
  ProbeWindow w;
  ASSERT_TRUE(w.Create(nullptr, "probe", uikit::kWsPopup, 0));
  w.SendNotify(w.FindControl("btn_go"), "click");
  ASSERT_EQ(w.notes.size(), 1u);
  // The last part is empty because the edit in this layout has no text yet.
  EXPECT_EQ(w.notes[0], "click:btn_go:0:");
  w.FindControl<uikit::CButtonUI>("btn_go")->click();
  ASSERT_EQ(w.notes.size(), 2u);
  w.FindControl("btn_go")->SetEnabled(false);
  w.FindControl<uikit::CButtonUI>("btn_go")->click();
  EXPECT_EQ(w.notes.size(), 2u);  // a disabled button stays silent
}

TEST_F(Kit, EscapeClosesWithOneUnlessTheWindowKeepsItsKeys) {
  ProbeWindow keeps;
  keeps.keepKeys = true;
  ASSERT_TRUE(keeps.Create(nullptr, "probe", uikit::kWsPopup, 0));
  SendKey(keeps.GetHWND(), Qt::Key_Escape);
  SendKey(keeps.GetHWND(), Qt::Key_Return);
  // Lets a close that was wrongly queued by one of the keys take effect before the check.
  QApplication::processEvents();
  EXPECT_TRUE(keeps.IsWindow());
  EXPECT_EQ(keeps.finals, 0);

  ProbeWindow w;
  ASSERT_TRUE(w.Create(nullptr, "probe", uikit::kWsPopup, 0));
  SendKey(w.GetHWND(), Qt::Key_Return);
  QApplication::processEvents();
  // Return has no closing effect by default; only Escape, sent next, closes the window.
  EXPECT_TRUE(w.IsWindow());
  SendKey(w.GetHWND(), Qt::Key_Escape);
  // The key only asks for the close, which is carried out when the event loop runs.
  PumpUntil([&] { return !w.IsWindow(); });
  EXPECT_FALSE(w.IsWindow());
  EXPECT_EQ(w.finals, 1);
  ASSERT_FALSE(w.messages.empty());
  // Code 1 marks a close by Escape here, and no message follows it.
  EXPECT_EQ(w.messages.back(), (std::pair<uint32_t, uintptr_t>{uikit::kWmClose, 1}));
  // After the close the handle is null and lookups find nothing, while the C++ object lives on.
  // Pointers to controls fetched earlier must not be used any more.
  EXPECT_EQ(w.GetHWND(), nullptr);
  EXPECT_EQ(w.FindControl("btn_go"), nullptr);
}

TEST_F(Kit, DefaultClicksMinimiseAndClose) {
  ProbeWindow w;
  ASSERT_TRUE(w.Create(nullptr, "probe", uikit::kWsPopup, 0));
  w.ShowWindow();
  // The button's name is what counts: the base's Notify minimises the window on a click from
  // btn_min and closes it on one from btn_close, with no code in the subclass.
  w.SendNotify(w.FindControl("btn_min"), "click");
  EXPECT_TRUE(w.IsMinimized());
  w.SendNotify(w.FindControl("btn_close"), "click");
  PumpUntil([&] { return !w.IsWindow(); });
  EXPECT_EQ(w.finals, 1);
}

TEST_F(Kit, WindowSystemCloseIsRefusedWhenDisabled) {
  ProbeWindow w;
  ASSERT_TRUE(w.Create(nullptr, "probe", uikit::kWsPopup, 0));
  w.ShowWindow();
  // Affects a close that comes through the native window, as from the window manager; close() on
  // the widget takes that same path.
  w.EnableSysClose(false);
  w.GetHWND()->close();
  QApplication::processEvents();
  EXPECT_TRUE(w.IsWindow());
  w.EnableSysClose(true);
  w.GetHWND()->close();
  QApplication::processEvents();
  EXPECT_FALSE(w.IsWindow());
}

TEST_F(Kit, WindowAndControlTimersArriveByIdUntilKilled) {
  ProbeWindow w;
  ASSERT_TRUE(w.Create(nullptr, "probe", uikit::kWsPopup, 0));
  auto count = [&](uint32_t id) {
    int n = 0;
    // The comparison binds tighter than +=, so each matching timer message adds 1 and others add
    // 0.
    for (auto& m : w.messages) n += m.first == uikit::kWmTimer && m.second == id;
    return n;
  };
  ASSERT_TRUE(w.SetTimer(12, 5));
  // A timer given a control reports through Notify with the control as sender, while a window
  // timer arrives as a message with its id in wParam. The ids are therefore counted in two
  // different lists.
  ASSERT_TRUE(w.SetTimer(w.FindControl("lbl"), 1, 5));
  PumpUntil([&] { return count(12) >= 2 && w.notes.size() >= 2; });
  EXPECT_GE(count(12), 2);
  ASSERT_GE(w.notes.size(), 2u);
  EXPECT_EQ(w.notes[0], "timer:lbl:1:");
  EXPECT_TRUE(w.KillTimer(12));
  // The second call finds no timer with this id and says so instead of failing.
  EXPECT_FALSE(w.KillTimer(12));
  EXPECT_TRUE(w.KillTimer(w.FindControl("lbl"), 1));
  int before = count(12);
  size_t notesBefore = w.notes.size();
  // Twelve rounds of waiting are enough for several ticks of a 5 ms timer, so one that was still
  // alive would show up.
  PumpUntil([] { return false; }, 60);
  EXPECT_EQ(count(12), before);
  EXPECT_EQ(w.notes.size(), notesBefore);
}

TEST_F(Kit, AVisibleOnlyTimerRunsWhileItsControlCanBeSeen) {
  ProbeWindow w;
  ASSERT_TRUE(w.Create(nullptr, "probe", uikit::kWsPopup, 0));
  auto ticks = [&](const std::string& name) {
    // Counts whole notes, so it relies on the edit staying empty; text in it would be appended to
    // each note and nothing would match.
    return static_cast<int>(std::count(w.notes.begin(), w.notes.end(), "timer:" + name + ":1:"));
  };
  auto* tabs = w.FindControl<uikit::CTabLayoutUI>("tabs");
  // The timer is accepted although its control cannot be seen yet. It stays registered and starts
  // to tick once the window is shown and the page is selected.
  ASSERT_TRUE(w.SetTimerWhileVisible(w.FindControl("opt"), 1, 5));  // on page 1
  ASSERT_TRUE(w.SetTimerWhileVisible(w.FindControl("lbl"), 1, 5));
  PumpUntil([] { return false; }, 60);
  EXPECT_EQ(ticks("lbl"), 0) << "the window is not shown";
  w.ShowWindow(true);
  PumpUntil([&] { return ticks("lbl") >= 2; });
  EXPECT_GE(ticks("lbl"), 2);
  EXPECT_EQ(ticks("opt"), 0) << "page 1 is not selected";
  tabs->SelectItem(1);
  PumpUntil([&] { return ticks("opt") >= 2; });
  EXPECT_GE(ticks("opt"), 2);
  tabs->SelectItem(0);
  // Handles what is already queued before the count is taken, so a leftover tick is not mistaken
  // for a new one.
  QApplication::processEvents();
  int before = ticks("opt");
  PumpUntil([] { return false; }, 60);
  EXPECT_EQ(ticks("opt"), before) << "its page was left";
  EXPECT_TRUE(w.KillTimer(w.FindControl("lbl"), 1));
  // Hiding and showing again restarts the timers that wait for visibility. A killed one must not
  // come back with them.
  w.ShowWindow(false);
  w.ShowWindow(true);
  before = ticks("lbl");
  PumpUntil([] { return false; }, 60);
  EXPECT_EQ(ticks("lbl"), before) << "killed";
}

TEST_F(Kit, MessagesPostedFromAnotherThreadArriveInOrderAndStopWithTheWindow) {
  ProbeWindow w;
  ASSERT_TRUE(w.Create(nullptr, "probe", uikit::kWsPopup, 0));
  std::thread poster([&] {
    w.PostMessage(uikit::kWmUser + 100, 7, 0);
    w.Close(5);
    w.PostMessage(uikit::kWmUser + 101, 8, 0);  // after the close: dropped
  });
  // All three calls have been made before the window's loop runs, so the result depends on the
  // order in the queue and not on the timing of the threads.
  poster.join();
  PumpUntil([&] { return !w.IsWindow(); });
  QApplication::processEvents();
  // The close handles code 5 and ends the window, so the third message, queued behind it, finds no
  // receiver and the list stays at two.
  ASSERT_EQ(w.messages.size(), 2u);
  EXPECT_EQ(w.messages[0], (std::pair<uint32_t, uintptr_t>{uikit::kWmUser + 100, 7}));
  EXPECT_EQ(w.messages[1], (std::pair<uint32_t, uintptr_t>{uikit::kWmClose, 5}));
  w.Close(1);  // no window: nothing happens
  QApplication::processEvents();
  EXPECT_EQ(w.finals, 1);
}

TEST_F(Kit, ShowModalReturnsTheCloseCodeAndBlocksTheOwner) {
  ProbeWindow owner;
  ASSERT_TRUE(owner.Create(nullptr, "owner", uikit::kWsPopup, 0));
  owner.ShowWindow();
  ProbeWindow box;
  ASSERT_TRUE(box.Create(&owner, "box", uikit::kWsPopup, 0));
  bool ownerBlocked = false;
  // A timer of 0 ms fires on the first pass of the loop that ShowModal starts, so this runs while
  // the box is modal. Nothing could answer the box after ShowModal has begun to block.
  QTimer::singleShot(0, [&] {
    ownerBlocked = box.GetHWND()->isModal() && QApplication::activeModalWidget() == box.GetHWND();
    box.Close(7);
  });
  // The code given to Close comes back as the result of the blocking call.
  EXPECT_EQ(box.ShowModal(), 7);
  EXPECT_TRUE(ownerBlocked);
  EXPECT_FALSE(box.IsWindow());
  EXPECT_TRUE(owner.IsWindow());
}

TEST_F(Kit, ClosingTheOwnerEndsTheModalRunOfItsBoxFirst) {
  ProbeWindow owner;
  ASSERT_TRUE(owner.Create(nullptr, "owner", uikit::kWsPopup, 0));
  owner.ShowWindow();
  ProbeWindow box;
  ASSERT_TRUE(box.Create(&owner, "box", uikit::kWsPopup, 0));
  bool boxGoneFirst = false;
  // Runs while the owner is finishing and looks at the box at that moment, which tests the order
  // and not just that both end up closed.
  owner.onFinal = [&] { boxGoneFirst = !box.IsWindow() && box.finals == 1; };
  QTimer::singleShot(0, [&] { owner.Close(3); });
  // A box left open would keep this run going; it is answered after a while so a broken
  // kit fails here instead of hanging.
  QTimer fallback;
  fallback.setSingleShot(true);
  // The code 9 differs from the expected 0, so the rescue shows up as a failed check below.
  QObject::connect(&fallback, &QTimer::timeout, [&] { box.Close(9); });
  fallback.start(3000);
  EXPECT_EQ(box.ShowModal(), 0);  // closed with the owner, never answered
  EXPECT_FALSE(owner.IsWindow());
  EXPECT_FALSE(box.IsWindow());
  EXPECT_TRUE(boxGoneFirst);
  // Exactly one final message each: closing the box through its owner must not end it a second
  // time.
  EXPECT_EQ(box.finals, 1);
  EXPECT_EQ(owner.finals, 1);
  QApplication::processEvents();  // the native windows are deleted by the loop
}

TEST_F(Kit, ShowModalEndsWhenTheApplicationQuits) {
  ProbeWindow box;
  ASSERT_TRUE(box.Create(nullptr, "box", uikit::kWsPopup, 0));
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  // Nobody calls Close on the box, so the result is 0 and the window must still be closed
  // properly, with its final message.
  EXPECT_EQ(box.ShowModal(), 0);
  EXPECT_FALSE(box.IsWindow());
  EXPECT_EQ(box.finals, 1);
  // QCoreApplication::exit leaves the thread "quitting" until a main loop has run; run one
  // so later event loops in this program work again.
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
}

TEST_F(Kit, MissingLayoutReportsTheFailure) {
  int reports = 0;
  // With a handler set, a load failure is reported to it and Create returns false; without one,
  // the next test shows a message box and the end of the process.
  uikit::SkinResource::SetLoadFailureHandler([&] { reports++; });
  ProbeWindow w("absent.xml");
  EXPECT_FALSE(w.Create(nullptr, "x", uikit::kWsPopup, 0));
  EXPECT_EQ(reports, 1);
  EXPECT_FALSE(w.IsWindow());
  QFile bad(dir_.filePath("bad.xml"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  // The text breaks off inside a tag. A file that exists but cannot be parsed must be reported
  // like a missing one.
  bad.write("<ui><widget class=");
  bad.close();
  ProbeWindow broken("bad.xml");
  EXPECT_FALSE(broken.Create(nullptr, "x", uikit::kWsPopup, 0));
  EXPECT_EQ(reports, 2);
  // The handler refers to the local counter, so it has to be removed before this function returns.
  uikit::SkinResource::SetLoadFailureHandler({});
}

TEST_F(Kit, MissingLayoutShowsTheBoxAndExitsWithOne) {
  // Makes the child start the test program afresh instead of only forking it, since a plain fork
  // copies just the calling thread and Qt may have others.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        QTimer::singleShot(0, [] {
          // Runs from the loop of the message box, which blocks inside Create. It prints title and
          // text to stderr, where the death test looks for its pattern, and accepts the box so
          // that the process can go on to exit with 1. If Create returned instead, the code would
          // be 3 and the test would fail. The dots in the pattern stand for the bracket and the
          // bar, which have a meaning of their own in a regular expression.
          for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
              fprintf(stderr, "box[%s|%s]\n", box->windowTitle().toUtf8().constData(),
                      box->text().toUtf8().constData());
              box->accept();
            }
          }
        });
        ProbeWindow w("absent.xml");
        w.Create(nullptr, "x", uikit::kWsPopup, 0);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(1), "box.Duilib.加载资源文件失败");
}

// Tab and Shift+Tab stop at the controls in reading order (top to bottom, left to right,
// whatever order the layout lists them in), pass over the hidden page, and Space presses
// the focused button; a click takes no focus from the edit.
TEST_F(Kit, TabFollowsTheReadingOrderAndSpacePresses) {
  ProbeWindow w;
  ASSERT_TRUE(w.Create(nullptr, "probe", uikit::kWsPopup, 0));
  w.ShowWindow();
  // Focus is only given in an active window, so the Tab keys must wait for activation, which the
  // window system grants in its own time.
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.GetHWND()));
  std::vector<std::string> stops;
  for (int i = 0; i < 5; ++i) {
    // A null widget lets QTest pick the receiver from the current focus or active window, as a
    // real key press would. The cast chooses the QWidget overload, as a bare nullptr would fit the
    // QWindow one too.
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Tab);
    stops.push_back(QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
  }
  // btn_min and btn_close share y 0 at x 140 and 170, then come btn_go at y 40 and edit at y 70.
  // The layout lists them in another order. The fifth Tab wraps round to the start, and opt on the
  // hidden page is skipped.
  EXPECT_EQ(stops, (std::vector<std::string>{"btn_min", "btn_close", "btn_go", "edit", "btn_min"}));
  QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "edit");
  w.FindControl<uikit::CButtonUI>("btn_go")->click();
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "edit");
  QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Backtab);
  ASSERT_EQ(QApplication::focusWidget()->objectName(), "btn_go");
  // Drops the note of the click() above, so that the list holds only what the Space key causes.
  w.notes.clear();
  QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Space);
  EXPECT_EQ(w.notes, (std::vector<std::string>{"click:btn_go:0:"}));
  w.SendMessage(uikit::kWmClose, 1, 0);
}
