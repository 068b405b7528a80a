// The half of the serial port object that lives on its own thread, so that
// queued bytes keep leaving while the GUI thread sleeps.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "rs232.hpp"

// Everything that passes between the GUI thread and the worker, behind one
// mutex: each side posts a bare wake-up call and the other takes the next item
// from here, so no data rides inside Qt's own events.
struct LinkChannel {
    struct Event {
        bool hangup = false;
        QByteArray bytes;
    };

    std::mutex mutex;
    std::condition_variable answered;

    // GUI thread to worker.
    QString path;
    TCommConfig config;
    bool requestDone = false;
    QString openFailure;
    QSerialPort::SerialPortError openError = QSerialPort::NoError;
    std::deque<QByteArray> writes;

    // Worker to GUI thread, in order.
    std::deque<Event> events;
};

class SerialWorker : public QObject {
    Q_OBJECT
public:
    SerialWorker(std::shared_ptr<LinkChannel> channel, QObject* owner, int chunkLimit, int intervalMs);

    // Each runs on the worker's thread when posted there.
    Q_INVOKABLE void Open();
    Q_INVOKABLE void Close();
    Q_INVOKABLE void WriteNext();

private:
    void OnReadyRead();
    void OnError(QSerialPort::SerialPortError error);
    void FlushChunk();
    void Post(LinkChannel::Event event);
    void Answer(const QString& failure, QSerialPort::SerialPortError error = QSerialPort::NoError);

    std::shared_ptr<LinkChannel> channel_;
    QObject* owner_;
    QSerialPort* port_ = nullptr;
    QTimer* gap_ = nullptr;
    QByteArray pending_;
    int chunkLimit_;
    bool failed_ = false;
};
