// The window's serial port component Comm1 under the names of its design,
// over beacon::SerialPort. Its port name is a text of the window (code page
// 936) and turned into the device path here, once; an open failure is raised
// as ERS232Error with the message in code page 936. The bytes written and
// received pass as they are.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>

#include "device_path.hpp"
#include "open_failure.hpp"
#include "serial_port.hpp"
#include "text.hpp"

class TCnRS232 : public QObject {
    Q_OBJECT
public:
    using ReceiveHandler =
        std::function<void(QObject* Sender, const char* Buffer, std::uint16_t BufferLength)>;
    using HangupHandler = std::function<void(QObject* Sender)>;

    explicit TCnRS232(QObject* parent = nullptr);

    // "\\.\" and the port name, as the window sets it before each open.
    Text CommName;
    beacon::LineSettings CommConfig;
    beacon::LineTimeouts Timeouts;
    // Where port names live off Windows.
    Text DeviceDirectory = beacon::kDeviceDirectory;

    // Run on the window's thread; Sender is this component.
    ReceiveHandler OnReceiveData;
    HangupHandler OnRequestHangup;

    // Opens the port CommName names; raises ERS232Error and leaves it closed
    // on any failure.
    void StartComm();
    // Closes the port; does nothing when it is closed; requests no hang-up.
    void StopComm();
    bool Connected() const { return port_.IsOpen(); }
    // Queues a copy of the bytes and returns at once; false when the port is
    // closed or there is nothing to write.
    bool WriteCommData(const char* Buffer, std::uint16_t BufferLength);

    // Why the last StartComm failed, as far as the system told.
    const beacon::OpenFailure& LastOpenFailure() const { return lastOpenFailure_; }
    // The port itself, for a look at its queue.
    const beacon::SerialPort& Port() const { return port_; }

private:
    beacon::SerialPort port_;
    beacon::OpenFailure lastOpenFailure_;
};
