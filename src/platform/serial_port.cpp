#include "serial_port.hpp"

#include <QThread>
#include <QTimer>
#include <algorithm>

#include "codepage.hpp"
#include "errors.hpp"
#include "serial_worker.hpp"

namespace beacon {

SerialPort::SerialPort(QObject* parent) : QObject(parent), channel_(std::make_shared<LinkChannel>()) {}

SerialPort::~SerialPort()
{
    StopComm();
}

Text SerialPort::DevicePath(const Text& commName) const
{
    Text name = commName;
    const Text prefix = kDevicePrefix;
    while (name.compare(0, prefix.size(), prefix) == 0) name.erase(0, prefix.size());
#ifdef _WIN32
    return prefix + name;
#else
    return name.empty() ? Text() : DeviceDirectory + name;
#endif
}

QString SerialPort::AskWorker(const char* method)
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
    return channel_->openFailure;
}

void SerialPort::StartComm()
{
    lastOpenFailure_ = beacon::OpenFailure();
    if (connected_) throw ERS232Error("The port is already open");
    const Text path = DevicePath(CommName);
    if (path.empty()) throw ERS232Error("No port name");

    {
        std::lock_guard<std::mutex> lock(channel_->mutex);
        channel_->path = FromAnsi(path);
        channel_->config = CommConfig;
        channel_->writes.clear();
    }
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("serial"));
    worker_ = new SerialWorker(channel_, this, kChunkLimit, Timeouts.ReadIntervalTimeout);
    worker_->moveToThread(thread_);
    connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_->start();

    const QString failure = AskWorker("Open");
    connected_ = true;
    if (!failure.isEmpty()) {
        const QSerialPort::SerialPortError error = channel_->openError;  // the close answers afresh
        StopComm();
        lastOpenFailure_ = beacon::ClassifyOpenFailure(error, channel_->path);
        throw ERS232Error("Cannot open " + path + ": " + ToAnsi(failure));
    }
}

void SerialPort::StopComm()
{
    if (!connected_) return;
    connected_ = false;
    AskWorker("Close");
    thread_->quit();
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    worker_ = nullptr;
    // Chunks not yet delivered go with the port, so nothing received is
    // logged once it is closed; hang-up requests are still delivered.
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

bool SerialPort::WriteCommData(const char* data, std::uint16_t length)
{
    if (!connected_ || length == 0) return false;
    std::lock_guard<std::mutex> lock(channel_->mutex);
    channel_->writes.emplace_back(data, length);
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
            if (OnRequestHangup) OnRequestHangup(this);
        } else if (OnReceiveData) {
            chunkArrival_ = event.arrived;
            OnReceiveData(this, event.bytes.constData(), static_cast<std::uint16_t>(event.bytes.size()));
        }
    }
}

}  // namespace beacon
