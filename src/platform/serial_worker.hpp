// The half of the serial port object that lives on its own thread, so that
// queued bytes keep leaving while the owning thread sleeps. It reads in one of
// two ways (LinkReadPath): the device's descriptor in a poll loop of
// its own (POSIX), or Qt's serial port in an event loop (Windows).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "serial_line.hpp"

namespace beacon {

// Everything that passes between the owning thread and the worker, behind one
// mutex: each side wakes the other with a bare call and the other takes the
// next item from here, so no data rides inside Qt's own events.
struct LinkChannel {
    // Posts the owner's call that takes the events to its thread; set by the
    // owner before any worker starts.
    std::function<void()> wakeOwner;

    struct Event {
        bool hangup = false;
        QByteArray bytes;
        std::chrono::steady_clock::time_point arrived;  // when the chunk's first byte was read
    };

    std::mutex mutex;
    std::condition_variable answered;

    // Owning thread to worker.
    QString path;
    LineSettings config;
    bool requestDone = false;
    QString openFailure;
    QSerialPort::SerialPortError openError = QSerialPort::NoError;
    std::deque<QByteArray> writes;
    bool stopRequested = false;  // the poll loop closes the device and ends
    bool wakePending = false;    // the poll loop has a wake-up on its way

    // Worker to owning thread, in order. The worker stops reading while
    // kWaitLimit events wait here and goes on once the owner has taken them
    // down to kResumeAt, so a flood cannot queue without bound.
    static constexpr std::size_t kWaitLimit = 64;
    static constexpr std::size_t kResumeAt = kWaitLimit / 2;
    std::deque<Event> events;
    std::size_t peakWaiting = 0;  // most events ever waiting at once
    // Written under the mutex; the worker reads it at every arrival without.
    std::atomic<bool> readingPaused{false};
    bool deliveryPosted = false;  // a wakeOwner call is on its way
};

// The owner's hold on a worker thread, whichever way it reads. Every call
// comes from the owning thread.
class LinkWorker {
public:
    virtual ~LinkWorker() = default;
    // Starts the thread, which opens the channel's device; returns once it
    // has answered in the channel (openFailure, openError).
    virtual void Open() = 0;
    // Closes the device and ends the thread; returns once both are done.
    virtual void Close() = 0;
    // Writes wait in the channel.
    virtual void WritesQueued() = 0;
    // The owner has cleared readingPaused: read on.
    virtual void Resume() = 0;
};

// A worker of the given read path (Descriptor falls back to QtEventLoop where
// there are no descriptors to poll). Its chunks end at chunkLimit bytes or
// once the line has been silent for more than intervalMs; it hands its events
// to the owner through the channel's wakeOwner.
std::unique_ptr<LinkWorker> MakeLinkWorker(LinkReadPath path, std::shared_ptr<LinkChannel> channel,
                                           int chunkLimit, int intervalMs);

// What both read paths do alike, on the worker's thread.
namespace link {

// Opens port at the channel's path with its line settings and answers the
// owner; true when the port is open.
bool OpenAndAnswer(QSerialPort& port, LinkChannel& channel);
// Answers the owner's request: failure empty when it went well.
void Answer(LinkChannel& channel, const QString& failure,
            QSerialPort::SerialPortError error = QSerialPort::NoError);
// Queues an event for the owner, pauses reading at the wait limit, and wakes
// the owner unless a wake-up is already on its way.
void Post(LinkChannel& channel, LinkChannel::Event event);

#ifndef _WIN32
// The descriptor read path (serial_worker_posix.cpp).
std::unique_ptr<LinkWorker> MakeDescriptorWorker(std::shared_ptr<LinkChannel> channel, int chunkLimit,
                                                 int intervalMs);
#endif

}  // namespace link

// The Qt event loop read path: QSerialPort's readyRead, and a timer restarted
// at every arrival for the silence that ends a chunk.
class SerialWorker : public QObject {
    Q_OBJECT
public:
    SerialWorker(std::shared_ptr<LinkChannel> channel, int chunkLimit, int intervalMs);

    // Each runs on the worker's thread when posted there.
    void Open();
    void Close();
    void WriteNext();
    // Reads again after a pause, once the owner has taken waiting chunks.
    void Resume();

private:
    void OnReadyRead();
    bool ReadingPaused() const;
    void OnError(QSerialPort::SerialPortError error);
    void FlushChunk();
    void Post(LinkChannel::Event event);

    std::shared_ptr<LinkChannel> channel_;
    QSerialPort* port_ = nullptr;
    QTimer* gap_ = nullptr;
    QByteArray pending_;
    std::chrono::steady_clock::time_point pendingSince_;  // when pending_'s first byte was read
    int chunkLimit_;
    bool failed_ = false;
};

}  // namespace beacon
