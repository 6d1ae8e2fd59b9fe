#include "app/DisplayWatch.h"

#include <X11/Xlib.h>

#include <unistd.h>

namespace {
t_DisplayLost g_onLost = nullptr;

// Xlib's fatal-error handler: the connection to the X server is gone.
int DisplayGone(Display* display) {
  static bool entered = false;
  // A window touched on the way out would come back here: nothing more can be
  // done in order then.
  if (entered || !g_onLost) _exit(1);
  entered = true;
  g_onLost(display ? DisplayString(display) : "");
  _exit(1);  // the handler ends the process; should it return, end anyway
}
}  // namespace

void WatchDisplay(t_DisplayLost onLost) {
  g_onLost = onLost;
  // Replaces the toolkit's handler, which ends the process at once.
  XSetIOErrorHandler(&DisplayGone);
}
