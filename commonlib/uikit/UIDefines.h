// Message numbers, window styles and the notification record of the skinned-window kit.
// The numbers keep the values the windows were designed with, so handlers read the
// same on every platform.
#pragma once

#include <cstdint>
#include <string>

class QWidget;

namespace uikit {

// Window messages delivered to WindowImplBase::HandleMessage.
constexpr uint32_t kWmClose = 0x0010;  // wParam: close code
constexpr uint32_t kWmKeyDown = 0x0100;
constexpr uint32_t kWmSysCommand = 0x0112;
constexpr uint32_t kWmTimer = 0x0113;  // wParam: timer id
constexpr uint32_t kWmUser = 0x0400;

// System commands (wParam of kWmSysCommand).
constexpr uint32_t kScMinimize = 0xF020;
constexpr uint32_t kScClose = 0xF060;

// Virtual keys handed to ResponseDefaultKeyEvent.
constexpr uint32_t kVkReturn = 0x0D;
constexpr uint32_t kVkEscape = 0x1B;

// Window styles accepted by WindowImplBase::Create.
constexpr uint32_t kWsPopup = 0x80000000u;
constexpr uint32_t kWsSysMenu = 0x00080000u;
constexpr uint32_t kWsMinimizeBox = 0x00020000u;

// One control notification: its type ("click", "textchanged", "timer"), the control
// that sent it, and the timer id for "timer".
struct TNotifyUI {
  std::string sType;
  QWidget* pSender = nullptr;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;

  // Object name of the sender, empty when there is none.
  std::string SenderName() const;
};

}  // namespace uikit
