#include "serial_port.hpp"

#include <QThread>
#include <QTimer>
#include <algorithm>

#include "serial_worker.hpp"

namespace beacon {

SerialPort::SerialPort(QObject* parent) : QObject(parent), channel_(std::make_shared<LinkChannel>()) {}

SerialPort::~SerialPort()
{
    Close();
}

void SerialPort::AskWorker(const char* method)
{
    // Posted under the channel's lock, so that the worker, which takes it to
    // answer, sees everything done here before.
    std::unique_lock<std::mutex> lock(channel_->mutex);
    channel_->requestDone = false;
    // By name, as every cross-thread call here: a typed call's slot object is
    // made on one thread and read on the other through Qt's event queue, whose
    // locking ThreadSanitizer cannot see in this Qt, so it reports a race.
    QMetaObject::invokeMethod(worker_, method, Qt::QueuedConnection);
    channel_->answered.wait(lock, [this] { return channel_->requestDone; });
}

std::optional<OpenFailure> SerialPort::Open(const QString& devicePath, const LineSettings& settings,
                                            const LineTimeouts& timeouts)
{
    OpenFailure failure;
    if (open_) {
        failure.message = QStringLiteral("The port is already open");
        return failure;
    }
    if (devicePath.isEmpty()) {
        failure.message = QStringLiteral("No port name");
        return failure;
    }

    {
        std::lock_guard<std::mutex> lock(channel_->mutex);
        channel_->path = devicePath;
        channel_->config = settings;
        channel_->writes.clear();
    }
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("serial"));
    worker_ = new SerialWorker(channel_, this, kChunkLimit, timeouts.readIntervalMs);
    worker_->moveToThread(thread_);
    connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_->start();

    AskWorker("Open");
    open_ = true;
    QString reason;
    QSerialPort::SerialPortError error = QSerialPort::NoError;
    {
        std::lock_guard<std::mutex> lock(channel_->mutex);
        reason = channel_->openFailure;
        error = channel_->openError;
    }
    if (reason.isEmpty()) return std::nullopt;
    Close();
    failure = ClassifyOpenFailure(error, devicePath);
    failure.message = QStringLiteral("Cannot open %1: %2").arg(devicePath, reason);
    return failure;
}

void SerialPort::Close()
{
    if (!open_) return;
    open_ = false;
    AskWorker("Close");
    thread_->quit();
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    worker_ = nullptr;
    // Chunks not yet delivered go with the port, so nothing received is
    // handed on once it is closed; hang-ups are still delivered.
    std::lock_guard<std::mutex> lock(channel_->mutex);
    auto& events = channel_->events;
    events.erase(std::remove_if(events.begin(), events.end(),
                                [](const LinkChannel::Event& event) { return !event.hangup; }),
                 events.end());
    channel_->readingPaused = false;
}

std::size_t SerialPort::PeakWaitingEvents() const
{
    std::lock_guard<std::mutex> lock(channel_->mutex);
    return channel_->peakWaiting;
}

bool SerialPort::Write(const QByteArray& bytes)
{
    if (!open_ || bytes.isEmpty() || bytes.size() > kMaxWrite) return false;
    std::lock_guard<std::mutex> lock(channel_->mutex);
    // A copy of its own: nothing is shared with the caller's buffer.
    channel_->writes.emplace_back(bytes.constData(), bytes.size());
    QMetaObject::invokeMethod(worker_, "WriteNext", Qt::QueuedConnection);  // by name: see AskWorker
    return true;
}

void SerialPort::DeliverNext()
{
    for (int taken = 0;; ++taken) {
        LinkChannel::Event event;
        bool resume = false;
        {
            std::lock_guard<std::mutex> lock(channel_->mutex);
            if (channel_->events.empty()) {
                channel_->deliveryPosted = false;
                return;
            }
            if (taken == kDeliveryBatch) {
                // The wake-up stays pending: the timer is it.
                QTimer::singleShot(kDeliveryPauseMs, Qt::PreciseTimer, this, &SerialPort::DeliverNext);
                return;
            }
            event = std::move(channel_->events.front());
            channel_->events.pop_front();
            if (channel_->readingPaused && channel_->events.size() <= LinkChannel::kResumeAt) {
                channel_->readingPaused = false;
                resume = true;
            }
        }
        if (resume && worker_ != nullptr)
            QMetaObject::invokeMethod(worker_, "Resume", Qt::QueuedConnection);  // by name: see AskWorker
        if (event.hangup) {
            emit HungUp();
        } else {
            chunkArrival_ = event.arrived;
            emit Received(event.bytes);
        }
    }
}

}  // namespace beacon
