/*
 * Carries the window's calls to beacon::SerialPort and the port's signals back to the window:
 * StartComm opens the port from the public settings, and each signal runs its callback if one is
 * set.
 */
#include "cn_rs232.hpp"

#include "codepage.hpp"
#include "errors.hpp"

TCnRS232::TCnRS232(QObject* parent) : QObject(parent)
{
    // Chunks hold at most kChunkLimit bytes, so their count fits the design's 16 bits.
    connect(&port_, &beacon::SerialPort::Received, this, [this](const QByteArray& chunk) {
        // The pointer is good only during the call, so a handler must copy what it keeps.
        if (OnReceiveData) OnReceiveData(this, chunk.constData(), static_cast<std::uint16_t>(chunk.size()));
    });
    connect(&port_, &beacon::SerialPort::HungUp, this, [this] {
        if (OnRequestHangup) OnRequestHangup(this);
    });
}

void TCnRS232::StartComm()
{
    lastOpenFailure_ = beacon::OpenFailure();
    const QString path = beacon::PortDevicePath(FromAnsi(CommName), FromAnsi(DeviceDirectory));
    if (const std::optional<beacon::OpenFailure> failure = port_.Open(path, CommConfig, Timeouts)) {
        // Stored before the throw, since the exception carries the message alone and callers read
        // the rest through LastOpenFailure.
        lastOpenFailure_ = *failure;
        throw ERS232Error(ToAnsi(failure->message));
    }
}

void TCnRS232::StopComm()
{
    port_.Close();
}

bool TCnRS232::WriteCommData(const char* Buffer, std::uint16_t BufferLength)
{
    return port_.Write(QByteArray(Buffer, BufferLength));
}
