// Skinned window base: creation from the layout, message delivery, timers, modal runs.
#include "commonlib/uikit/WindowImplBase.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLayout>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "commonlib/log/Log.h"
#include "commonlib/uikit/ProgressAccessible.h"
#include "commonlib/uikit/ShadowSupport.h"
#include "commonlib/uikit/SkinLoader.h"
#include "commonlib/uikit/SkinResource.h"
#include "commonlib/uikit/SkinWindow.h"
#include "commonlib/uikit/VisibleTimerGate.h"

static constexpr const char* kLogModule = ".\\uikit\\WindowImplBase";

namespace uikit {

std::string TNotifyUI::SenderName() const { return pSender ? pSender->objectName().toStdString() : std::string(); }

namespace {

// A one-pixel frame over the content, for windows without a shadow: they would
// otherwise melt into a white window behind them.
class EdgeFrame : public QWidget {
 public:
  explicit EdgeFrame(QWidget* root) : QWidget(root) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(root->rect());
    raise();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(QColor(0, 24, 56, 110));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
};

const QEvent::Type kWindowMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

struct WindowMessageEvent : QEvent {
  WindowMessageEvent(uint64_t h, uint32_t m, uintptr_t w, intptr_t l)
      : QEvent(kWindowMessageEvent), handle(h), msg(m), wParam(w), lParam(l) {}
  uint64_t handle;
  uint32_t msg;
  uintptr_t wParam;
  intptr_t lParam;
};

std::atomic<uint64_t> g_nextHandle{1};

// Live windows by handle. Main thread only: posted messages carry the handle and are
// matched here when they arrive, so a message for a window that is gone is dropped,
// whichever thread posted it.
std::unordered_map<uint64_t, WindowImplBase*>& Registry() {
  static std::unordered_map<uint64_t, WindowImplBase*> registry;
  return registry;
}

bool ParseNumbers(const QVariant& value, int* out, int count) {
  if (!value.isValid()) return false;
  QStringList parts = value.toString().split(',');
  if (parts.size() != count) return false;
  for (int i = 0; i < count; ++i) {
    bool ok = false;
    out[i] = parts[i].trimmed().toInt(&ok);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Receives the posted window messages on the main thread.
class WindowMessageDispatcher : public QObject {
 public:
  static WindowMessageDispatcher* Instance() {
    static WindowMessageDispatcher* dispatcher = [] {
      auto* d = new WindowMessageDispatcher;
      d->moveToThread(QCoreApplication::instance()->thread());
      d->setParent(QCoreApplication::instance());
      return d;
    }();
    return dispatcher;
  }

  bool event(QEvent* e) override {
    if (e->type() != kWindowMessageEvent) return QObject::event(e);
    auto* m = static_cast<WindowMessageEvent*>(e);
    auto it = Registry().find(m->handle);
    if (it != Registry().end()) it->second->SendMessage(m->msg, m->wParam, m->lParam);
    return true;
  }
};

WindowImplBase::WindowImplBase() : alive_(std::make_shared<bool>(true)) {}

WindowImplBase::~WindowImplBase() {
  *alive_ = false;
  if (wnd_) DestroyOwnedWindows();
  if (uint64_t h = handle_.exchange(0)) Registry().erase(h);
  if (wnd_) wnd_->Detach();
}

long WindowImplBase::HandleMessage(uint32_t uMsg, uintptr_t wParam, intptr_t lParam) {
  switch (uMsg) {
    case kWmClose:
      closeCode_ = static_cast<int>(wParam);
      DestroyWindow();
      return 0;
    case kWmKeyDown:
      return ResponseDefaultKeyEvent(wParam);
    case kWmSysCommand: {
      bool handled = true;
      return OnSysCommand(uMsg, wParam, lParam, handled);
    }
    default:
      return 0;
  }
}

void WindowImplBase::Notify(TNotifyUI& msg) {
  if (msg.sType != "click") return;
  const std::string name = msg.SenderName();
  if (name == "btn_min") {
    SendMessage(kWmSysCommand, kScMinimize, 0);
  } else if (name == "btn_close") {
    Close(1);
  }
}

long WindowImplBase::ResponseDefaultKeyEvent(uintptr_t key) {
  if (key == kVkEscape) {
    Close(1);
    return 1;
  }
  return 0;
}

long WindowImplBase::OnSysCommand(uint32_t, uintptr_t wParam, intptr_t, bool& bHandled) {
  bHandled = true;
  switch (wParam) {
    case kScMinimize:
      if (wnd_) wnd_->showMinimized();
      return 0;
    case kScClose:
      if (sysCloseEnabled_) SendMessage(kWmClose, 0, 0);
      return 0;
    default:
      bHandled = false;
      return 0;
  }
}

bool WindowImplBase::Create(WindowImplBase* parent, const std::string& name, uint32_t, uint32_t, int x, int y, int cx,
                            int cy) {
  if (wnd_) return false;
  WindowMessageDispatcher::Instance();
  ProgressAccessible::Install();
  owner_ = parent;
  QWidget* ownerWidget = parent ? parent->GetHWND() : nullptr;
  wnd_ = std::make_unique<SkinWindow>(this, ownerWidget);
  wnd_->setWindowTitle(QString::fromStdString(name));
  wnd_->setObjectName(QString::fromStdString(GetWindowClassName()));
  if (!BuildContent(wnd_.get())) {
    wnd_.reset();
    SkinResource::ReportLoadFailure();
    return false;
  }
  if (cx > 0 && cy > 0) {
    clientSize_ = QSize(cx, cy);
    root_->setFixedSize(clientSize_);
  }
  QMargins border = wnd_->ShadowBorder();
  wnd_->setFixedSize(clientSize_.width() + border.left() + border.right(),
                     clientSize_.height() + border.top() + border.bottom());
  wnd_->move(x, y);
  uint64_t h = g_nextHandle++;
  Registry()[h] = this;
  handle_ = h;
  InitWindow();
  return true;
}

bool WindowImplBase::BuildContent(QWidget* window) {
  QWidget* root = SkinLoader::LoadLayout(GetSkinFile(), window);
  if (!root) return false;
  root_ = root;
  clientSize_ = root->size();
  root->setFixedSize(clientSize_);

  int v[4];
  QMargins border;
  auto* skinWindow = static_cast<SkinWindow*>(window);
  if (ShadowSupport::Available()) {
    if (ParseNumbers(root->property("shadowborder"), v, 4)) border = QMargins(v[0], v[1], v[2], v[3]);
    QMargins corner = border;
    if (ParseNumbers(root->property("shadowcorner"), v, 4)) corner = QMargins(v[0], v[1], v[2], v[3]);
    skinWindow->SetShadow(root->property("shadowimage").toString().toStdString(), border, corner);
    skinWindow->setAttribute(Qt::WA_TranslucentBackground);
  }
  root->move(border.left(), border.top());
  // caption='left,top,right,bottom': right is kept from the right edge, bottom is the
  // height of the drag area.
  if (ParseNumbers(root->property("caption"), v, 4)) {
    skinWindow->SetCaption(QRect(QPoint(v[0], v[1]), QPoint(clientSize_.width() - v[2] - 1, v[3] - 1)));
  }
  if (ParseNumbers(root->property("roundcorner"), v, 2) && (v[0] > 0 || v[1] > 0)) {
    // A region, like the original kit's window region: corners are cut, not blended.
    QRegion region(QRect(QPoint(0, 0), clientSize_));
    for (int i = 0; i < v[0] / 2 + 1 && i < clientSize_.height(); ++i) {
      int cut = v[0] / 2 - i;
      if (cut <= 0) break;
      region -= QRegion(0, i, cut, 1);
      region -= QRegion(clientSize_.width() - cut, i, cut, 1);
      region -= QRegion(0, clientSize_.height() - 1 - i, cut, 1);
      region -= QRegion(clientSize_.width() - cut, clientSize_.height() - 1 - i, cut, 1);
    }
    root->setMask(region);
    // Without a shadow margin the window's own edge is the corner.
    if (border.isNull()) window->setMask(region);
  }
  if (border.isNull()) new EdgeFrame(root);  // owned by root
  QByteArray sheet;
  if (SkinResource::ReadFile("style.qss", sheet)) root->setStyleSheet(QString::fromUtf8(sheet));
  RegisterControls(root);
  SetReadingTabOrder(root);
  return true;
}

void WindowImplBase::SetReadingTabOrder(QWidget* root) {
  // Laid-out controls have their places only once their layouts ran.
  for (QLayout* layout : root->findChildren<QLayout*>()) layout->activate();
  if (root->layout()) root->layout()->activate();
  std::vector<QWidget*> stops;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if ((w->focusPolicy() & Qt::TabFocus) != 0) stops.push_back(w);
  }
  // Top to bottom, and left to right within a row; the pages of a tab layout overlap,
  // but only the shown page's controls take the focus.
  const auto place = [root](QWidget* w) { return w->mapTo(root, QPoint(0, 0)); };
  std::stable_sort(stops.begin(), stops.end(), [&place](QWidget* a, QWidget* b) {
    const QPoint pa = place(a), pb = place(b);
    return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
  });
  if (stops.empty()) return;
  // setTabOrder moves its second widget behind its first. Hanging the first stop behind
  // the one the chain reaches first, and each next stop behind the one before, leaves
  // the chain's first stop the first in reading order.
  QWidget* head = root->nextInFocusChain();
  while (head != root && std::find(stops.begin(), stops.end(), head) == stops.end()) head = head->nextInFocusChain();
  if (head != root) QWidget::setTabOrder(head, stops[0]);
  for (size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

void WindowImplBase::RegisterControls(QWidget* root) {
  controls_.clear();
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* w : widgets) {
    auto* control = dynamic_cast<CControlUI*>(w);
    if (!control) continue;
    control->ApplyAttributes();
    std::string name = w->objectName().toStdString();
    if (!name.empty() && !controls_.count(name)) controls_[name] = control;
  }
}

void WindowImplBase::CenterWindow() {
  if (!wnd_) return;
  QRect area;
  QWidget* ownerWidget = owner_ ? owner_->GetHWND() : nullptr;
  if (ownerWidget && ownerWidget->isVisible() && !ownerWidget->isMinimized()) {
    area = ownerWidget->frameGeometry();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  } else {
    return;
  }
  QRect frame = wnd_->frameGeometry();
  frame.moveCenter(area.center());
  wnd_->move(frame.topLeft());
}

void WindowImplBase::ShowWindow(bool show, bool takeFocus) {
  if (!wnd_) return;
  if (!show) {
    wnd_->hide();
    return;
  }
  wnd_->show();
  if (takeFocus) {
    wnd_->raise();
    wnd_->activateWindow();
    wnd_->setFocus();
  }
}

int WindowImplBase::ShowModal() {
  if (!wnd_) return -1;
  std::shared_ptr<bool> alive = alive_;
  QEventLoop loop;
  modalLoop_ = &loop;
  if (owner_ && wnd_->windowModality() != Qt::WindowModal) {
    // Modality only takes effect when the window is shown.
    bool wasVisible = wnd_->isVisible();
    if (wasVisible) wnd_->hide();
    wnd_->setWindowModality(Qt::WindowModal);
  }
  ShowWindow(true, true);
  int code = loop.exec(QEventLoop::DialogExec);
  if (!*alive) return code;  // closed; OnFinalMessage deleted the object
  modalLoop_ = nullptr;
  if (wnd_) {
    // The loop ended without a close: the application is quitting. The quit request
    // stays with the outer loops.
    closeCode_ = code;
    DestroyWindow();
  }
  return code;
}

void WindowImplBase::Close(int code) { PostMessage(kWmClose, static_cast<uintptr_t>(code), 0); }

void WindowImplBase::PostMessage(uint32_t uMsg, uintptr_t wParam, intptr_t lParam) {
  uint64_t h = handle_.load();
  if (h == 0) return;
  QCoreApplication::postEvent(WindowMessageDispatcher::Instance(), new WindowMessageEvent(h, uMsg, wParam, lParam));
}

long WindowImplBase::SendMessage(uint32_t uMsg, uintptr_t wParam, intptr_t lParam) {
  return HandleMessage(uMsg, wParam, lParam);
}

bool WindowImplBase::SetTimer(uint32_t id, uint32_t ms) {
  if (!wnd_) return false;
  QTimer*& timer = timers_[id];
  if (!timer) {
    timer = new QTimer(wnd_.get());
    QObject::connect(timer, &QTimer::timeout, [this, id] { SendMessage(kWmTimer, id, 0); });
  }
  timer->start(static_cast<int>(ms));
  return true;
}

bool WindowImplBase::KillTimer(uint32_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  it->second->stop();
  it->second->deleteLater();
  timers_.erase(it);
  return true;
}

bool WindowImplBase::SetTimer(CControlUI* control, uint32_t id, uint32_t ms) {
  if (!wnd_ || !control) return false;
  QTimer*& timer = controlTimers_[{control, id}];
  if (!timer) {
    timer = new QTimer(wnd_.get());
    QObject::connect(timer, &QTimer::timeout, [this, control, id] { SendNotify(control, "timer", id); });
  }
  timer->start(static_cast<int>(ms));
  return true;
}

bool WindowImplBase::SetTimerWhileVisible(CControlUI* control, uint32_t id, uint32_t ms) {
  if (!wnd_ || !control || !control->GetWidget()) return false;
  KillTimer(control, id);
  auto* timer = new QTimer(wnd_.get());
  QObject::connect(timer, &QTimer::timeout, [this, control, id] { SendNotify(control, "timer", id); });
  new VisibleTimerGate(control->GetWidget(), timer, static_cast<int>(ms));
  controlTimers_[{control, id}] = timer;
  return true;
}

bool WindowImplBase::KillTimer(CControlUI* control, uint32_t id) {
  auto it = controlTimers_.find({control, id});
  if (it == controlTimers_.end()) return false;
  // The timer itself goes later; its visibility gate must not restart it meanwhile.
  const QObjectList children = it->second->children();
  for (QObject* child : children) delete dynamic_cast<VisibleTimerGate*>(child);
  it->second->stop();
  it->second->deleteLater();
  controlTimers_.erase(it);
  return true;
}

CControlUI* WindowImplBase::FindControl(const std::string& name) const {
  auto it = controls_.find(name);
  return it == controls_.end() ? nullptr : it->second;
}

void WindowImplBase::SendNotify(CControlUI* control, const std::string& type, uintptr_t wParam, intptr_t lParam) {
  // Nothing is heard from the controls while the layout is being built.
  if (!wnd_ || !IsWindow()) return;
  TNotifyUI msg;
  msg.sType = type;
  msg.pSender = control ? control->GetWidget() : nullptr;
  msg.wParam = wParam;
  msg.lParam = lParam;
  Notify(msg);
}

QWidget* WindowImplBase::GetHWND() const { return wnd_.get(); }

bool WindowImplBase::IsMinimized() const { return wnd_ && wnd_->isMinimized(); }

WindowImplBase* WindowImplBase::FromWidget(const QWidget* widget) {
  if (!widget) return nullptr;
  auto* window = dynamic_cast<SkinWindow*>(widget->window());
  return window ? window->Base() : nullptr;
}

void WindowImplBase::OnKey(uintptr_t key) { SendMessage(kWmKeyDown, key, 0); }

void WindowImplBase::DestroyOwnedWindows() {
  std::vector<uint64_t> owned;
  for (const auto& [h, window] : Registry()) {
    if (window->owner_ == this) owned.push_back(h);
  }
  // Looked up again one by one: closing one may take another with it.
  for (uint64_t h : owned) {
    auto it = Registry().find(h);
    if (it != Registry().end()) it->second->DestroyWindow();
  }
}

void WindowImplBase::DestroyWindow() {
  if (!wnd_) return;
  DestroyOwnedWindows();
  if (uint64_t h = handle_.exchange(0)) Registry().erase(h);
  for (auto& [id, timer] : timers_) timer->stop();
  for (auto& [key, timer] : controlTimers_) timer->stop();
  timers_.clear();
  controlTimers_.clear();
  controls_.clear();
  root_ = nullptr;
  // The widget may be inside one of its own event handlers right now: it is detached
  // and deleted by the event loop, never here.
  SkinWindow* window = wnd_.release();
  window->Detach();
  window->hide();
  window->deleteLater();
  if (owner_ && owner_->GetHWND()) owner_->GetHWND()->activateWindow();
  if (modalLoop_) {
    modalLoop_->exit(closeCode_);
    modalLoop_ = nullptr;
  }
  LMXQ_INFO("window %s closed with %d", GetWindowClassName().c_str(), closeCode_);
  OnFinalMessage();  // may delete this
}

namespace {
std::function<void(int)>& QuitHandler() {
  static std::function<void(int)> handler;
  return handler;
}
}  // namespace

void SetQuitHandlerForTest(std::function<void(int)> handler) { QuitHandler() = std::move(handler); }

void PostQuitMessage(int code) {
  if (QuitHandler()) {
    QuitHandler()(code);
    return;
  }
  // Queued, so a quit requested before the loop runs still ends it once it does.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

}  // namespace uikit
