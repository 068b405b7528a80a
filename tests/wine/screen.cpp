/*
 * Works through one Xlib connection, opened by the constructor and closed by the destructor. The
 * waiting methods poll: they look, sleep a fixed step and look again until the state is there or
 * the deadline has passed. Both picture waits build on Grab, whose null image stands for a window
 * that cannot be pictured at that moment. Clicks go to the screen through XTest, so they reach
 * whatever lies on top at that point.
 */
#include "screen.hpp"

#include <gtest/gtest.h>

#include <thread>

// X11 last: its macros (None, Bool, Status...) clash with Qt's and
// GoogleTest's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "x11_window.hpp"

namespace beacon::winetest {

namespace {

using Clock = std::chrono::steady_clock;
// How often a waited-for state of the screen is looked at.
constexpr auto kLookEvery = std::chrono::milliseconds(100);

Display* AsDisplay(void* display)
{
    // The header holds the connection as void*, so files that include it do not get Xlib's macros.
    return static_cast<Display*>(display);
}

// Something is drawn: not every pixel has one colour.
bool Drawn(const QImage& image)
{
    if (image.isNull()) return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first) return true;
    return false;
}

}  // namespace

Screen::Screen()
{
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) ADD_FAILURE() << "no X display (DISPLAY is not set or not served)";
}

Screen::~Screen()
{
    if (display_ != nullptr) XCloseDisplay(AsDisplay(display_));
}

WindowId Screen::WaitForWindow(long pid, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const Window window = x11::FindShownWindow(AsDisplay(display_), pid);
        // The deadline is tested after the look, so even a timeout of zero looks once.
        if (window != 0 || Clock::now() > deadline) return window;
        std::this_thread::sleep_for(kLookEvery);
    }
}

QImage Screen::Grab(WindowId window)
{
    Display* display = AsDisplay(display_);
    XWindowAttributes attributes;
    // XGetImage on a window that is not viewable is a BadMatch error in X, so the map state is
    // tested first.
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return QImage();
    XImage* picture =
        XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (picture == nullptr) return QImage();
    QImage image(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(picture, x, y);
            // The shifts need red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x336699
            // becomes 0x33, 0x66, 0x99.
            image.setPixel(x, y,
                           qRgb(static_cast<int>((pixel & picture->red_mask) >> 16),
                                static_cast<int>((pixel & picture->green_mask) >> 8),
                                static_cast<int>(pixel & picture->blue_mask)));
        }
    }
    XDestroyImage(picture);
    return image;
}

QImage Screen::WaitForSteadyPicture(WindowId window, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    QImage last = Grab(window);
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(kLookEvery);
        QImage next = Grab(window);
        // Two equal pictures are not enough: a window still filled with one colour also looks the
        // same twice.
        if (Drawn(next) && next == last) return next;
        last = std::move(next);
    }
    return QImage();
}

bool Screen::WaitForChange(WindowId window, const QRect& part, const QImage& before,
                           std::chrono::milliseconds timeout)
{
    const QImage then = before.copy(part);
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const QImage now = Grab(window);
        // A null grab is skipped, so a window that cannot be pictured for a moment does not count
        // as changed.
        if (!now.isNull() && now.copy(part) != then) return true;
        std::this_thread::sleep_for(kLookEvery);
    }
    return false;
}

void Screen::Click(WindowId window, QPoint point)
{
    Display* display = AsDisplay(display_);
    int x = 0;
    int y = 0;
    Window child = 0;
    // XTest moves the pointer in screen coordinates, so the window's point is first translated to
    // the root window.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), point.x(), point.y(), &x, &y, &child);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    // Sends the buffered requests and waits until the server has processed them; otherwise they
    // could stay in Xlib's buffer after the return.
    XSync(display, False);
}

void Screen::Close(WindowId window)
{
    x11::SendClose(AsDisplay(display_), window);
}

}  // namespace beacon::winetest
