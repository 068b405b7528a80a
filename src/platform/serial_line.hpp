// What the serial port and its worker thread both take: the line's settings
// and the two ways the worker reads the device.
#pragma once

#include <cstdint>

namespace beacon {

// 19200 baud, 8 data bits, no parity, 1 stop bit, DTR and RTS off; never any
// flow control.
struct LineSettings {
    std::int32_t baudRate = 19200;
    int dataBits = 8;
    bool evenParity = false;  // false: no parity bit and no parity check
    int stopBits = 1;
    bool dtrOn = false;
    bool rtsOn = false;
};

// How the worker thread reads the device. Descriptor (POSIX): the device's
// own descriptor, waited on with poll in a loop of the worker's own; an
// arrival costs one wake-up, one poll and one read. QtEventLoop (Windows, and
// elsewhere to compare): Qt's serial port in an event loop; an arrival also
// costs Qt's event dispatch, its read into a buffer of its own and a timer
// restart, about twice the CPU of the descriptor loop on a Linux machine
// (docs/figures.md). Chunks, hang-ups and writes are the same on both.
enum class LinkReadPath { Descriptor, QtEventLoop };

}  // namespace beacon
