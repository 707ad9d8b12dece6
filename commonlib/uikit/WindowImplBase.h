// Base of the skinned windows: a frameless fixed-size top-level window whose content is
// built from a layout of the skin, with controls found by name, notifications by type
// name, window timers and posted messages delivered to HandleMessage, modal runs, and
// the kit's default handling of close, minimise and the Escape key.
#pragma once

#include <QRect>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "commonlib/uikit/ControlUI.h"
#include "commonlib/uikit/UIDefines.h"

class QEventLoop;
class QTimer;
class QWidget;

namespace uikit {

class SkinWindow;

class WindowImplBase {
 public:
  WindowImplBase();
  virtual ~WindowImplBase();
  WindowImplBase(const WindowImplBase&) = delete;
  WindowImplBase& operator=(const WindowImplBase&) = delete;

  // --- hooks ---
  virtual std::string GetWindowClassName() const = 0;
  virtual std::string GetSkinFolder() { return {}; }
  virtual std::string GetSkinFile() = 0;
  // Runs inside Create, after the layout is built and before the window is shown.
  virtual void InitWindow() {}
  // Every window message (posted, sent, timers, keys, close). Overrides handle theirs
  // and call this for the kit's default handling.
  virtual long HandleMessage(uint32_t uMsg, uintptr_t wParam, intptr_t lParam);
  // After the native window is gone. The object may delete itself here.
  virtual void OnFinalMessage() {}
  // Control notifications; the default minimises on "btn_min" and closes on "btn_close".
  virtual void Notify(TNotifyUI& msg);
  // Escape closes with code 1, Enter does nothing. Returns nonzero when handled.
  virtual long ResponseDefaultKeyEvent(uintptr_t key);
  virtual long OnSysCommand(uint32_t uMsg, uintptr_t wParam, intptr_t lParam, bool& bHandled);

  // --- operations ---
  // Builds the window from GetSkinFile(). A layout that cannot be loaded ends the
  // process (SkinResource::ReportLoadFailure). A size of 0 takes the layout's size.
  bool Create(WindowImplBase* parent, const std::string& name, uint32_t style, uint32_t exStyle, int x = 0, int y = 0,
              int cx = 0, int cy = 0);
  // Centres over the owner when it is shown, otherwise on the screen.
  void CenterWindow();
  void ShowWindow(bool show = true, bool takeFocus = true);
  // Shows the window and runs a nested event loop until it is closed; the owner takes
  // no input meanwhile. Returns the close code. The object may be gone afterwards.
  int ShowModal();
  // Posts a close request with `code` if the window exists. Any thread.
  void Close(int code = 1);
  // Queues a message for HandleMessage. Any thread; dropped once the window is gone.
  void PostMessage(uint32_t uMsg, uintptr_t wParam = 0, intptr_t lParam = 0);
  // Delivers a message now (main thread).
  long SendMessage(uint32_t uMsg, uintptr_t wParam = 0, intptr_t lParam = 0);

  // Window timers: kWmTimer with the id as wParam, every `ms` until killed.
  bool SetTimer(uint32_t id, uint32_t ms);
  bool KillTimer(uint32_t id);
  // Whether window timer `id` is set (and not killed).
  bool HasTimer(uint32_t id) const { return timers_.count(id) != 0; }
  // Control timers: "timer" notifications from `control` with the id as wParam.
  bool SetTimer(CControlUI* control, uint32_t id, uint32_t ms);
  bool KillTimer(CControlUI* control, uint32_t id);
  // A control timer that runs only while the control is visible on screen (window shown,
  // its page selected); killed like any control timer.
  bool SetTimerWhileVisible(CControlUI* control, uint32_t id, uint32_t ms);

  CControlUI* FindControl(const std::string& name) const;
  template <class T>
  T* FindControl(const std::string& name) const {
    return dynamic_cast<T*>(FindControl(name));
  }
  // Delivers a notification from `control` to Notify now (a program-sent "click").
  void SendNotify(CControlUI* control, const std::string& type, uintptr_t wParam = 0, intptr_t lParam = 0);

  // The native window (null before Create and after it is gone) and its content area.
  QWidget* GetHWND() const;
  QWidget* GetRoot() const { return root_; }
  bool IsWindow() const { return handle_.load() != 0; }
  bool IsMinimized() const;
  // The Close system command (window manager close, Alt+F4); enabled by default.
  void EnableSysClose(bool enabled) { sysCloseEnabled_ = enabled; }
  // Size of the client area from the layout.
  QSize GetClientSize() const { return clientSize_; }

  // The window a widget belongs to, null if none.
  static WindowImplBase* FromWidget(const QWidget* widget);

 protected:
  // Destroys the native window now: the windows it owns go first (their modal runs end
  // with their last close code), timers stop, a modal run ends with the last close code,
  // the owner takes input again, OnFinalMessage runs last.
  void DestroyWindow();

 private:
  friend class SkinWindow;
  friend class WindowMessageDispatcher;
  bool BuildContent(QWidget* window);
  void RegisterControls(QWidget* root);
  // Tab and Shift+Tab go through the controls in reading order.
  static void SetReadingTabOrder(QWidget* root);
  void OnKey(uintptr_t key);
  // Their native windows are children of ours: they must go before ours does.
  void DestroyOwnedWindows();

  std::unique_ptr<SkinWindow> wnd_;
  QWidget* root_ = nullptr;  // the layout's root, owned by wnd_
  WindowImplBase* owner_ = nullptr;
  std::atomic<uint64_t> handle_{0};
  std::map<std::string, CControlUI*> controls_;
  std::map<uint32_t, QTimer*> timers_;
  std::map<std::pair<CControlUI*, uint32_t>, QTimer*> controlTimers_;
  QEventLoop* modalLoop_ = nullptr;
  int closeCode_ = 0;
  bool sysCloseEnabled_ = true;
  QSize clientSize_;
  std::shared_ptr<bool> alive_;
};

// Ends the program's main event loop with `code` (the end of the install window).
void PostQuitMessage(int code);
// Tests, which run no main loop, take the quit request instead; empty restores the default.
void SetQuitHandlerForTest(std::function<void(int code)> handler);

}  // namespace uikit
