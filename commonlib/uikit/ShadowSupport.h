// Whether windows can have a see-through margin for their drop shadow: true on a
// compositing display (Wayland, X11 with a compositing manager) and offscreen. Without
// compositing the margin would show as an opaque black frame, so windows then go
// without shadow, as the original kit registered its shadow only where layered windows
// were available.
#pragma once

namespace uikit {

class ShadowSupport {
 public:
  // Asked once (at the first window) and remembered.
  static bool Available();
  // Tests force the answer; reset with Reset().
  static void Force(bool available);
  static void Reset();
};

}  // namespace uikit
