/*
 * Lets the owning thread use a serial device that a LinkWorker serves on another thread, with the
 * LinkChannel as the state they share. Open leaves path and settings in the channel, starts the
 * worker and reads its answer there; Write queues bytes and wakes the worker. Events come back
 * through the channel too: the worker's wakeOwner call posts DeliverNext to this object's thread,
 * which turns them into signals. The channel outlives each worker and is used again by the next
 * Open.
 */
#include "serial_port.hpp"

#include <QTimer>
#include <algorithm>

#include "cross_thread_call.hpp"
#include "logging.hpp"
#include "serial_worker.hpp"

namespace beacon {

SerialPort::SerialPort(QObject* parent, ReadPath readPath)
    : QObject(parent), readPath_(readPath), channel_(std::make_shared<LinkChannel>())
{
    // The worker calls this with the channel's mutex held, so it may only queue the call: running
    // DeliverNext directly would lock the same mutex again.
    channel_->wakeOwner = [this] {
        InvokeAcrossThreads(this, &SerialPort::DeliverNext, Qt::QueuedConnection);
    };
}

SerialPort::~SerialPort()
{
    Close();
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
    worker_ = MakeLinkWorker(readPath_, channel_, kChunkLimit, timeouts.readIntervalMs);
    worker_->Open();
    // Set before the answer is checked, because the failure path below relies on Close, which does
    // nothing while open_ is false.
    open_ = true;
    QString reason;
    QSerialPort::SerialPortError error = QSerialPort::NoError;
    {
        std::lock_guard<std::mutex> lock(channel_->mutex);
        reason = channel_->openFailure;
        error = channel_->openError;
    }
    if (reason.isEmpty()) {
        qCInfo(LogSerial) << "opened" << devicePath;
        return std::nullopt;
    }
    Close();
    failure = ClassifyOpenFailure(error, devicePath);
    failure.message = QStringLiteral("Cannot open %1: %2").arg(devicePath, reason);
    qCInfo(LogSerial).noquote() << failure.message;
    return failure;
}

void SerialPort::Close()
{
    if (!open_) return;
    open_ = false;
    qCInfo(LogSerial) << "closed" << channel_->path;
    worker_->Close();
    worker_.reset();
    // Chunks not yet delivered go with the port, so nothing received is
    // handed on once it is closed; hang-ups are still delivered.
    std::lock_guard<std::mutex> lock(channel_->mutex);
    auto& events = channel_->events;
    // Has to follow the worker's Close, which may still post a last partial chunk.
    events.erase(std::remove_if(events.begin(), events.end(),
                                [](const LinkChannel::Event& event) { return !event.hangup; }),
                 events.end());
    // With the chunks gone, DeliverNext may have nothing left to take and so never lift the pause;
    // the next opening would then start without reading.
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
    {
        std::lock_guard<std::mutex> lock(channel_->mutex);
        // A copy of its own: nothing is shared with the caller's buffer.
        channel_->writes.emplace_back(bytes.constData(), bytes.size());
    }
    // Called after the lock is released, since waking the descriptor worker takes the same mutex.
    worker_->WritesQueued();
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
                // Cleared under the lock that saw the queue empty, so an event posted later finds
                // the flag down and sends a new wake-up.
                channel_->deliveryPosted = false;
                return;
            }
            // Ten waiting events, for instance, go out as 4, 4 and 2, with a 50 ms pause after
            // each full batch.
            if (taken == kDeliveryBatch) {
                // The wake-up stays pending: the timer is it.
                QTimer::singleShot(kDeliveryPauseMs, Qt::PreciseTimer, this, &SerialPort::DeliverNext);
                return;
            }
            event = std::move(channel_->events.front());
            channel_->events.pop_front();
            // Reading pauses at 64 waiting events and resumes when a take leaves 32, so it does
            // not flip on and off with every event.
            if (channel_->readingPaused && channel_->events.size() <= LinkChannel::kResumeAt) {
                channel_->readingPaused = false;
                resume = true;
            }
        }
        if (resume && worker_ != nullptr) worker_->Resume();
        if (event.hangup) {
            qCInfo(LogSerial) << "hung up:" << channel_->path;
            emit HungUp();
        } else {
            // Stored before the signal so that handlers can read it through ChunkArrival. The
            // mutex is free by now, so a handler may call Write or Close.
            chunkArrival_ = event.arrived;
            emit Received(event.bytes);
        }
    }
}

}  // namespace beacon
