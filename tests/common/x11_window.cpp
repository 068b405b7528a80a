/*
 * Finds a process's window by walking the root window's children, and asks it to close through the
 * WM_PROTOCOLS convention. A window counts when it is viewable, names the process in _NET_WM_PID
 * and lists WM_DELETE_WINDOW among its protocols, so the window found is one that understands the
 * message SendClose sends.
 */
#include "x11_window.hpp"

#include <X11/Xatom.h>

namespace beacon::x11 {

namespace {

// Gives -1 when the property is missing or is not a single 32-bit cardinal, so such a window
// matches no real process id.
long WindowPid(Display* display, Window window, Atom pidAtom)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    // Xlib hands back format 32 data as an array of C longs, 8 bytes each on 64-bit systems, hence
    // the read through unsigned long below.
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 32 && count == 1)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data != nullptr) XFree(data);
    return pid;
}

bool TakesDelete(Display* display, Window window, Atom deleteAtom)
{
    Atom* protocols = nullptr;
    int count = 0;
    bool found = false;
    if (XGetWMProtocols(display, window, &protocols, &count) != 0) {
        for (int i = 0; i < count; ++i) found = found || protocols[i] == deleteAtom;
        XFree(protocols);
    }
    return found;
}

}  // namespace

Window FindShownWindow(Display* display, long pid)
{
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return 0;
    // XQueryTree lists children from the bottom of the stack up, so of several matches the lowest
    // is returned.
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
        if (attributes.map_state == IsViewable && WindowPid(display, children[i], pidAtom) == pid &&
            TakesDelete(display, children[i], deleteAtom))
            found = children[i];
    }
    if (children != nullptr) XFree(children);
    return found;
}

void SendClose(Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    // Without the flush the event could stay in Xlib's output buffer until some later call on this
    // display.
    XFlush(display);
}

}  // namespace beacon::x11
