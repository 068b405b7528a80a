// Closes a program's window the way a window manager's close button does:
// waits until a top-level window of the given process is shown, then sends it
// WM_DELETE_WINDOW. Exit status 0 once sent, 1 when no such window appeared.
//   x11_close PID [SECONDS]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "x11_window.hpp"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: x11_close PID [SECONDS]\n");
        return 2;
    }
    const long pid = std::atol(argv[1]);
    const long seconds = argc > 2 ? std::atol(argv[2]) : 30;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "x11_close: cannot open the display\n");
        return 2;
    }
    const std::time_t end = std::time(nullptr) + seconds;
    while (std::time(nullptr) < end) {
        const Window window = beacon::x11::FindShownWindow(display, pid);
        if (window != 0) {
            beacon::x11::SendClose(display, window);
            XCloseDisplay(display);
            return 0;
        }
        usleep(100 * 1000);
    }
    std::fprintf(stderr, "x11_close: no shown window of process %ld\n", pid);
    XCloseDisplay(display);
    return 1;
}
