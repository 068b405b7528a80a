// A serial device opened by its path, with a worker thread of its own that
// reads and writes, so that queued bytes keep leaving while the owning thread
// sleeps. The thread that creates the object owns it: every call comes from
// that thread, and received chunks and hang-ups are signalled on it, through
// its event loop, in the order they happened. Bytes go both ways as they are:
// no code page and no line ends are touched here.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "open_failure.hpp"
#include "serial_line.hpp"

namespace beacon {

class LinkWorker;
struct LinkChannel;

// The one timeout of the line: a received chunk ends once the line has been
// silent for more than readIntervalMs, by the worker's own timer. Nothing
// limits how long a read waits for data or a write for the device.
struct LineTimeouts {
    int readIntervalMs = 50;
};

class SerialPort : public QObject {
    Q_OBJECT
public:
    // A received chunk ends at this many bytes, or after the read interval.
    static constexpr int kChunkLimit = 2048;
    // The longest write: its count is a 16-bit number, as the window's port
    // takes it. A longer one is refused whole, never sent in part.
    static constexpr qsizetype kMaxWrite = 65535;

    // How the worker thread reads the device (serial_line.hpp).
    using ReadPath = LinkReadPath;
#ifdef _WIN32
    static constexpr ReadPath kNativeReadPath = ReadPath::QtEventLoop;
#else
    static constexpr ReadPath kNativeReadPath = ReadPath::Descriptor;
#endif

    explicit SerialPort(QObject* parent = nullptr, ReadPath readPath = kNativeReadPath);
    ~SerialPort() override;

    // Opens the device at devicePath; nothing when it is open, else why not
    // (then the port is closed). Refused while the port is open.
    std::optional<OpenFailure> Open(const QString& devicePath, const LineSettings& settings = LineSettings(),
                                    const LineTimeouts& timeouts = LineTimeouts());
    // Closes the port; does nothing when it is closed; signals no hang-up.
    // Chunks not yet signalled go with it; a hang-up already seen is still
    // signalled, and writes still queued are dropped.
    void Close();
    // From a successful Open to Close, also after a hang-up.
    bool IsOpen() const
    {
        return open_;
    }
    // Queues a copy of the bytes for the worker and returns at once; false
    // when the port is closed, the bytes are empty or longer than kMaxWrite.
    bool Write(const QByteArray& bytes);

    // While Received is handled: when the chunk's first byte was read.
    std::chrono::steady_clock::time_point ChunkArrival() const
    {
        return chunkArrival_;
    }

    // The owner takes at most this many waiting events per turn and, while
    // more wait, comes back for the next batch this much later: its input is
    // served between batches and a flood fills memory no faster than
    // kDeliveryBatch * kChunkLimit bytes per kDeliveryPauseMs.
    static constexpr int kDeliveryBatch = 4;
    static constexpr int kDeliveryPauseMs = 50;
    // The most events that ever waited for the owner at once since creation.
    std::size_t PeakWaitingEvents() const;

signals:
    // A chunk of received bytes: at most kChunkLimit, never empty.
    void Received(const QByteArray& chunk);
    // The device went away or failed; the port stays open until Close.
    void HungUp();

private:
    // Runs on the owning thread when the worker has posted: signals waiting
    // events in order, a batch at a time.
    void DeliverNext();

    const ReadPath readPath_;
    std::shared_ptr<LinkChannel> channel_;
    std::unique_ptr<LinkWorker> worker_;
    bool open_ = false;
    std::chrono::steady_clock::time_point chunkArrival_;
};

}  // namespace beacon
