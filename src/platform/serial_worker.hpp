// The half of the serial port object that lives on its own thread, so that
// queued bytes keep leaving while the owning thread sleeps.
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
#include <memory>
#include <mutex>

#include "serial_port.hpp"

namespace beacon {

// Everything that passes between the owning thread and the worker, behind one
// mutex: each side posts a bare wake-up call and the other takes the next item
// from here, so no data rides inside Qt's own events.
struct LinkChannel {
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

    // Worker to owning thread, in order. The worker stops reading while
    // kWaitLimit events wait here and goes on once the owner has taken them
    // down to kResumeAt, so a flood cannot queue without bound.
    static constexpr std::size_t kWaitLimit = 64;
    static constexpr std::size_t kResumeAt = kWaitLimit / 2;
    std::deque<Event> events;
    std::size_t peakWaiting = 0;  // most events ever waiting at once
    // Written under the mutex; the worker reads it at every arrival without.
    std::atomic<bool> readingPaused{false};
    bool deliveryPosted = false;  // a DeliverNext call is on its way
};

class SerialWorker : public QObject {
    Q_OBJECT
public:
    SerialWorker(std::shared_ptr<LinkChannel> channel, QObject* owner, int chunkLimit, int intervalMs);

    // Each runs on the worker's thread when posted there.
    Q_INVOKABLE void Open();
    Q_INVOKABLE void Close();
    Q_INVOKABLE void WriteNext();
    // Reads again after a pause, once the owner has taken waiting chunks.
    Q_INVOKABLE void Resume();

private:
    void OnReadyRead();
    bool ReadingPaused() const;
    void OnError(QSerialPort::SerialPortError error);
    void FlushChunk();
    void Post(LinkChannel::Event event);
    void Answer(const QString& failure, QSerialPort::SerialPortError error = QSerialPort::NoError);

    std::shared_ptr<LinkChannel> channel_;
    QObject* owner_;
    QSerialPort* port_ = nullptr;
    QTimer* gap_ = nullptr;
    QByteArray pending_;
    std::chrono::steady_clock::time_point pendingSince_;  // when pending_'s first byte was read
    int chunkLimit_;
    bool failed_ = false;
};

}  // namespace beacon
