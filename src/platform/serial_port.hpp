// The serial port object the window owns: opens, closes, writes through a
// queue and reports received chunks and hang-ups on the GUI thread.
#pragma once

#include <QObject>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "open_failure.hpp"
#include "text.hpp"

class QThread;

namespace beacon {

class SerialWorker;
struct LinkChannel;

struct LineSettings {
    std::int32_t BaudRate = 19200;
    int ByteSize = 8;
    bool EvenParity = false;  // false: no parity bit and no parity check
    int StopBits = 1;
    bool DtrOn = false;
    bool RtsOn = false;
};

// Total read and write timeouts are none: a read waits for data, a write for
// the device.
struct LineTimeouts {
    int ReadIntervalTimeout = 50;  // ms of silence that end a received chunk
};

class SerialPort : public QObject {
    Q_OBJECT
public:
    using ReceiveHandler =
        std::function<void(QObject* Sender, const char* Buffer, std::uint16_t BufferLength)>;
    using HangupHandler = std::function<void(QObject* Sender)>;

    // The prefix of a Windows device name ("\\.\"), dropped off Windows.
    static constexpr char kDevicePrefix[] = "\\\\.\\";

    // A received chunk ends at this many bytes, or after the read interval.
    static constexpr int kChunkLimit = 2048;

    explicit SerialPort(QObject* parent = nullptr);
    ~SerialPort() override;

    Text CommName;
    LineSettings CommConfig;
    LineTimeouts Timeouts;
    // Where port names live off Windows ("/dev/" on a real system).
    Text DeviceDirectory = "/dev/";

    ReceiveHandler OnReceiveData;
    HangupHandler OnRequestHangup;

    // Opens the port; raises ERS232Error and leaves it closed on any failure.
    void StartComm();
    // Closes the port; does nothing when it is closed; requests no hang-up.
    void StopComm();
    bool Connected() const { return connected_; }
    // Why the last StartComm failed, as far as the system told.
    const beacon::OpenFailure& LastOpenFailure() const { return lastOpenFailure_; }
    // Queues a copy of the bytes for the writer and returns at once; false when
    // the port is closed or there is nothing to write.
    bool WriteCommData(const char* data, std::uint16_t length);

    // While OnReceiveData runs: when the chunk's first byte was read.
    std::chrono::steady_clock::time_point ChunkArrival() const { return chunkArrival_; }

    // The device path a port name reaches: the "\\.\" prefix is dropped.
    Text DevicePath(const Text& commName) const;

    // The window takes at most this many waiting events per turn and, while
    // more wait, comes back for the next batch this much later: input is
    // served between batches and a flood fills memory no faster than
    // kDeliveryBatch * kChunkLimit bytes per kDeliveryPauseMs.
    static constexpr int kDeliveryBatch = 4;
    static constexpr int kDeliveryPauseMs = 50;
    // The most events that ever waited for the window at once since creation.
    std::size_t PeakWaitingEvents() const;

private:
    // Runs on the GUI thread when the worker has posted: hands on waiting
    // events in order, a batch at a time.
    Q_INVOKABLE void DeliverNext();
    // Posts a request to the worker and waits for its answer.
    QString AskWorker(const char* method);

    std::shared_ptr<LinkChannel> channel_;
    QThread* thread_ = nullptr;
    SerialWorker* worker_ = nullptr;
    bool connected_ = false;
    beacon::OpenFailure lastOpenFailure_;
    std::chrono::steady_clock::time_point chunkArrival_;
};

}  // namespace beacon
