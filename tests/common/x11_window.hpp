// A program's window on an X display, found and closed the way a window
// manager sees and closes it.
#pragma once

#include <X11/Xlib.h>

namespace beacon::x11 {

// A shown (viewable) top-level window of the process that takes
// WM_DELETE_WINDOW; 0 when there is none yet.
Window FindShownWindow(Display* display, long pid);

// Sends WM_DELETE_WINDOW, as a window manager's close button does.
void SendClose(Display* display, Window window);

}  // namespace beacon::x11
