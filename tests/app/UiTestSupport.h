// Helpers of the install-window tests: a private mount namespace with small tmpfs
// "disks" (real free-space limits and real read-only refusals, also for root), the open
// message box and a watcher that answers boxes, and pumping the event loop.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/MsgBoxDlg.h"
#include "commonlib/platform/Settings.h"
#include "commonlib/uikit/ShadowSupport.h"
#include "commonlib/uikit/WindowImplBase.h"
#include "tests/support/TempDir.h"

namespace uitest {

// Moves this thread into its own mount namespace once, so test mounts stay private.
inline bool PrivateMounts() {
  static const bool ok = [] {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  return ok;
}

// A directory tree with tmpfs disks of chosen sizes, unmounted and removed at the end.
class DiskTree {
 public:
  ~DiskTree() {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  const std::string& Root() const { return root_.Path(); }

  // Mounts a tmpfs of `mib` MiB at Root()/name; read-only when asked.
  std::string Disk(const std::string& name, int mib, bool readOnly = false) {
    std::string path = root_.File(name);
    std::filesystem::create_directories(path);
    std::string options = "size=" + std::to_string(mib) + "m,mode=0755";
    if (::mount("tmpfs", path.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) != 0) return {};
    mounts_.push_back(path);
    return path;
  }

 private:
  testsupport::TempDir root_{"ui"};
  std::vector<std::string> mounts_;
};

inline void Pump(int ms = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  QApplication::processEvents();
}

// Every message box whose window is shown.
inline std::vector<CMsgBoxDlg*> OpenBoxes() {
  std::vector<CMsgBoxDlg*> boxes;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    if (auto* box = dynamic_cast<CMsgBoxDlg*>(uikit::WindowImplBase::FromWidget(w))) boxes.push_back(box);
  }
  return boxes;
}

inline CMsgBoxDlg* OpenBox() {
  auto boxes = OpenBoxes();
  return boxes.size() == 1 ? boxes[0] : nullptr;
}

// The windows as a user sees them: shadows included, boxes over their owner, on a
// plain desktop colour.
inline QImage Compose(const std::vector<QWidget*>& windows) {
  QRect area;
  for (QWidget* w : windows) area |= w->frameGeometry();
  area.adjust(-24, -24, 24, 24);
  if (QGuiApplication::platformName() != "offscreen") {
    // A real display (Xvfb): what the X server shows, composited or not.
    Pump(150);
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
  }
  QImage canvas(area.size(), QImage::Format_ARGB32_Premultiplied);
  canvas.fill(QColor(0xe4, 0xe9, 0xf0));
  QPainter painter(&canvas);
  for (QWidget* w : windows) painter.drawPixmap(w->frameGeometry().topLeft() - area.topLeft(), w->grab());
  return canvas;
}

// The layouts' shadow takes 5,4,5,6 pixels around the window where it can be drawn.
inline QSize WithShadow(QSize client) { return uikit::ShadowSupport::Available() ? client + QSize(10, 10) : client; }

// What an open message box showed.
struct SeenBox {
  std::string title, text, code, okText, cancelText;
  bool cancelShown = false, closeShown = false;
};

// Watches for message boxes while it lives: each box that opens is recorded and answered
// with what `answer` returns for it (1 the OK button, 2 the cancel button, anything else
// leaves it open). `answer` runs while the box is open, inside its modal run.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(std::function<int(const SeenBox&)> answer) : answer_(std::move(answer)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start(2);
  }
  std::vector<SeenBox> seen;

 private:
  void Look() {
    CMsgBoxDlg* box = OpenBox();
    if (!box) current_ = nullptr;
    if (!box || box == current_) return;
    current_ = box;
    SeenBox s;
    const auto text = [box](const char* name) {
      auto* c = box->FindControl(name);
      return c ? c->GetText() : std::string();
    };
    const auto shown = [box](const char* name) {
      auto* c = box->FindControl(name);
      return c && c->GetWidget()->isVisibleTo(box->GetRoot());
    };
    s.title = text("lb_title");
    s.text = text("lb_text");
    s.code = text("lb_code");
    s.okText = text("btn_ok");
    s.cancelText = text("btn_cancel");
    s.cancelShown = shown("btn_cancel");
    s.closeShown = shown("btn_close");
    seen.push_back(s);
    const int choice = answer_(s);
    if (!OpenBox() || OpenBox() != box) return;  // the answer closed it already
    if (choice == 1) box->SendNotify(box->FindControl("btn_ok"), "click");
    if (choice == 2) box->SendNotify(box->FindControl(s.cancelShown ? "btn_cancel" : "btn_close"), "click");
  }
  std::function<int(const SeenBox&)> answer_;
  QTimer timer_;
  CMsgBoxDlg* current_ = nullptr;
};

// Replaces the current settings with the built-in ones plus `overlay` for one test.
class SettingsOverlay {
 public:
  explicit SettingsOverlay(const std::string& overlay) : saved_(platform::Settings::Current()) {
    std::string error;
    auto s = platform::Settings::Parse(platform::Settings::BuiltinText(), overlay, "test overlay", error);
    if (s) platform::Settings::SetCurrent(*s);
    ok_ = s.has_value();
  }
  ~SettingsOverlay() { platform::Settings::SetCurrent(saved_); }
  bool ok() const { return ok_; }

 private:
  platform::Settings saved_;
  bool ok_ = false;
};

}  // namespace uitest
