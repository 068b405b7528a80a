#include "serial_worker.hpp"

#include <algorithm>

namespace beacon {

SerialWorker::SerialWorker(std::shared_ptr<LinkChannel> channel, QObject* owner, int chunkLimit,
                           int intervalMs)
    : channel_(std::move(channel)), owner_(owner), chunkLimit_(chunkLimit)
{
    port_ = new QSerialPort(this);
    gap_ = new QTimer(this);
    gap_->setSingleShot(true);
    gap_->setTimerType(Qt::PreciseTimer);
    // One more millisecond: a chunk ends after *more than* the interval.
    gap_->setInterval(intervalMs + 1);
    // Qt stops reading from the device while this much waits unread, so a
    // paused reader leaves the rest to the driver.
    port_->setReadBufferSize(chunkLimit);
    connect(gap_, &QTimer::timeout, this, &SerialWorker::FlushChunk);
    connect(port_, &QSerialPort::readyRead, this, &SerialWorker::OnReadyRead);
    connect(port_, &QSerialPort::errorOccurred, this, &SerialWorker::OnError);
}

void SerialWorker::Answer(const QString& failure, QSerialPort::SerialPortError error)
{
    std::lock_guard<std::mutex> lock(channel_->mutex);
    channel_->openFailure = failure;
    channel_->openError = error;
    channel_->requestDone = true;
    channel_->answered.notify_all();
}

void SerialWorker::Open()
{
    QString path;
    LineSettings config;
    {
        std::lock_guard<std::mutex> lock(channel_->mutex);
        path = channel_->path;
        config = channel_->config;
    }
    failed_ = false;
    pending_.clear();
    port_->setPortName(path);
    if (!port_->open(QIODevice::ReadWrite)) {
        const QString reason = port_->errorString();
        const QSerialPort::SerialPortError error = port_->error();
        port_->clearError();
        Answer(reason.isEmpty() ? QStringLiteral("cannot open") : reason, error);
        return;
    }
    // Line settings that a device refuses are not fatal: the port works on.
    port_->setBaudRate(config.baudRate);
    port_->setDataBits(static_cast<QSerialPort::DataBits>(config.dataBits));
    port_->setParity(config.evenParity ? QSerialPort::EvenParity : QSerialPort::NoParity);
    port_->setStopBits(config.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    port_->setFlowControl(QSerialPort::NoFlowControl);
    // Pseudo-terminals refuse the modem lines with UnsupportedOperationError.
    port_->setDataTerminalReady(config.dtrOn);
    port_->setRequestToSend(config.rtsOn);
    port_->clear();
    port_->clearError();
    Answer(QString());
}

void SerialWorker::Close()
{
    gap_->stop();
    FlushChunk();
    if (port_->isOpen()) port_->close();
    port_->clearError();
    Answer(QString());
}

void SerialWorker::WriteNext()
{
    QByteArray bytes;
    {
        std::lock_guard<std::mutex> lock(channel_->mutex);
        if (channel_->writes.empty()) return;
        bytes = std::move(channel_->writes.front());
        channel_->writes.pop_front();
    }
    if (port_->isOpen() && !failed_) port_->write(bytes);
}

void SerialWorker::Post(LinkChannel::Event event)
{
    std::lock_guard<std::mutex> lock(channel_->mutex);
    channel_->events.push_back(std::move(event));
    channel_->peakWaiting = std::max(channel_->peakWaiting, channel_->events.size());
    if (channel_->events.size() >= LinkChannel::kWaitLimit) channel_->readingPaused = true;
    // One wake-up until the owner has taken what waits; it outlives this worker.
    if (!channel_->deliveryPosted) {
        channel_->deliveryPosted = true;
        QMetaObject::invokeMethod(owner_, "DeliverNext", Qt::QueuedConnection);  // by name: see AskWorker
    }
}

bool SerialWorker::ReadingPaused() const
{
    return channel_->readingPaused.load();
}

void SerialWorker::OnReadyRead()
{
    // While paused the bytes stay unread; a chunk does not end during the
    // pause, since its end depends on when bytes are read.
    if (ReadingPaused()) {
        gap_->stop();
        return;
    }
    // Read straight behind what is pending: no buffer of its own per arrival.
    const qint64 available = port_->bytesAvailable();
    if (available > 0) {
        const qsizetype before = pending_.size();
        if (before == 0) pendingSince_ = std::chrono::steady_clock::now();
        if (pending_.capacity() < chunkLimit_) pending_.reserve(chunkLimit_);
        pending_.resize(before + available);
        const qint64 got = port_->read(pending_.data() + before, available);
        pending_.resize(before + std::max<qint64>(got, 0));
    }
    while (pending_.size() >= chunkLimit_) {
        // A copy of its own: no buffer is shared with the other thread.
        Post({false, QByteArray(pending_.constData(), chunkLimit_), pendingSince_});
        pending_.remove(0, chunkLimit_);
    }
    if (pending_.isEmpty() || ReadingPaused())
        gap_->stop();
    else
        gap_->start();
}

void SerialWorker::Resume()
{
    if (port_->isOpen() && !failed_) OnReadyRead();
}

void SerialWorker::FlushChunk()
{
    if (pending_.isEmpty()) return;
    // Handed over whole, so no buffer is shared with the other thread.
    Post({false, std::move(pending_), pendingSince_});
    pending_ = QByteArray();
}

void SerialWorker::OnError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError &&
        error != QSerialPort::WriteError)
        return;
    if (failed_ || !port_->isOpen()) return;
    // Qt reports a vanished device as a read error in a tight loop: close the
    // device at once so nothing spins, and ask for the hang-up exactly once.
    // The object counts as open until its owner calls Close.
    failed_ = true;
    gap_->stop();
    pending_.append(port_->readAll());
    FlushChunk();
    port_->close();
    Post({true, QByteArray(), std::chrono::steady_clock::now()});
}

}  // namespace beacon
