// The X display that the programs under Wine draw on ($DISPLAY): their
// windows found, pictured, clicked and closed as a user at that screen would.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <chrono>

namespace beacon::winetest {

// An X window's id.
using WindowId = unsigned long;

class Screen {
public:
    Screen();  // fails the test when there is no display
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // The shown window of the process that a window manager could close, once
    // there is one; 0 when none came within the time.
    WindowId WaitForWindow(long pid, std::chrono::milliseconds timeout);
    // The window's picture as shown now; null when it cannot be had.
    QImage Grab(WindowId window);
    // The picture once two in a row are the same and something is drawn:
    // the window is painted. Null when that did not happen within the time.
    QImage WaitForSteadyPicture(WindowId window, std::chrono::milliseconds timeout);
    // Whether the part of the window's picture changed from what `before`
    // shows there, within the time.
    bool WaitForChange(WindowId window, const QRect& part, const QImage& before,
                       std::chrono::milliseconds timeout);
    // A click of the left button at a point of the window, made by moving
    // the pointer there and pressing (XTest), as a user's click arrives.
    void Click(WindowId window, QPoint point);
    // Asks the window to close, as a window manager's close button does.
    void Close(WindowId window);

private:
    void* display_ = nullptr;
};

}  // namespace beacon::winetest
