// Compositing detection for the windows' shadow margin.
#include "commonlib/uikit/ShadowSupport.h"

#include <QGuiApplication>
#include <optional>

#ifdef LMXQ_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#endif

namespace uikit {

namespace {

// Decides whether windows may have a translucent margin and keeps the answer in one optional
// shared by the whole process. An empty optional means the question has not been asked: the first
// Available() runs the detection, Force() fills the slot so detection is skipped, and Reset()
// empties it again. Detection goes by the Qt platform name, and only xcb needs a query to the
// display server.
std::optional<bool>& Cached() {
  static std::optional<bool> cached;
  return cached;
}

#ifdef LMXQ_HAVE_XCB
// A compositing manager owns the selection _NET_WM_CM_S<screen>.
bool X11CompositorRunning() {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return false;
  int screen = 0;
  if (const char* display = std::getenv("DISPLAY")) {
    std::string d = display;
    size_t dot = d.rfind('.');
    // The screen number follows a dot after the last colon: ":0.1" gives 1, while "a.b:0" has its
    // dot in the host part and stays at 0.
    if (dot != std::string::npos && dot > d.rfind(':')) screen = std::atoi(d.c_str() + dot + 1);
  }
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  xcb_intern_atom_cookie_t atomCookie =
      xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str());
  // xcb hands over replies allocated with malloc, so they are released with free; a failed request
  // yields null.
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(connection, atomCookie, nullptr), &std::free);
  if (!atom) return false;
  xcb_get_selection_owner_cookie_t ownerCookie = xcb_get_selection_owner(connection, atom->atom);
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(connection, ownerCookie, nullptr), &std::free);
  return owner && owner->owner != XCB_NONE;
}
#endif

bool Detect() {
  const QString platform = QGuiApplication::platformName();
  if (platform == "xcb") {
#ifdef LMXQ_HAVE_XCB
    return X11CompositorRunning();
#else
    return false;  // cannot ask: a plain frame is better than a black one
#endif
  }
  return true;  // wayland composites always; offscreen renders alpha as it is
}

}  // namespace

bool ShadowSupport::Available() {
  if (!Cached()) Cached() = Detect();
  return *Cached();
}

void ShadowSupport::Force(bool available) { Cached() = available; }

void ShadowSupport::Reset() { Cached().reset(); }

}  // namespace uikit
