#include "serial_worker.hpp"

#include <QThread>
#include <algorithm>

#include "cross_thread_call.hpp"

namespace beacon {

namespace link {

void Answer(LinkChannel& channel, const QString& failure, QSerialPort::SerialPortError error)
{
    std::lock_guard<std::mutex> lock(channel.mutex);
    channel.openFailure = failure;
    channel.openError = error;
    channel.requestDone = true;
    channel.answered.notify_all();
}

bool OpenAndAnswer(QSerialPort& port, LinkChannel& channel)
{
    QString path;
    LineSettings config;
    {
        std::lock_guard<std::mutex> lock(channel.mutex);
        path = channel.path;
        config = channel.config;
    }
    port.setPortName(path);
    if (!port.open(QIODevice::ReadWrite)) {
        const QString reason = port.errorString();
        const QSerialPort::SerialPortError error = port.error();
        port.clearError();
        Answer(channel, reason.isEmpty() ? QStringLiteral("cannot open") : reason, error);
        return false;
    }
    // Line settings that a device refuses are not fatal: the port works on.
    port.setBaudRate(config.baudRate);
    port.setDataBits(static_cast<QSerialPort::DataBits>(config.dataBits));
    port.setParity(config.evenParity ? QSerialPort::EvenParity : QSerialPort::NoParity);
    port.setStopBits(config.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    // Pseudo-terminals refuse the modem lines with UnsupportedOperationError.
    port.setDataTerminalReady(config.dtrOn);
    port.setRequestToSend(config.rtsOn);
    port.clear();
    port.clearError();
    Answer(channel, QString());
    return true;
}

void Post(LinkChannel& channel, LinkChannel::Event event)
{
    std::lock_guard<std::mutex> lock(channel.mutex);
    channel.events.push_back(std::move(event));
    channel.peakWaiting = std::max(channel.peakWaiting, channel.events.size());
    if (channel.events.size() >= LinkChannel::kWaitLimit) channel.readingPaused = true;
    // One wake-up until the owner has taken what waits; it outlives the worker.
    if (!channel.deliveryPosted) {
        channel.deliveryPosted = true;
        channel.wakeOwner();
    }
}

}  // namespace link

SerialWorker::SerialWorker(std::shared_ptr<LinkChannel> channel, int chunkLimit, int intervalMs)
    : channel_(std::move(channel)), chunkLimit_(chunkLimit)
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

void SerialWorker::Open()
{
    failed_ = false;
    pending_.clear();
    // Qt's port reads once the system reports a first arrival; Wine's ports
    // never report that one, so nothing would ever be read there. Setting
    // the limit again starts a read at once.
    if (link::OpenAndAnswer(*port_, *channel_)) port_->setReadBufferSize(port_->readBufferSize());
}

void SerialWorker::Close()
{
    gap_->stop();
    FlushChunk();
    if (port_->isOpen()) port_->close();
    port_->clearError();
    link::Answer(*channel_, QString());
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
    link::Post(*channel_, std::move(event));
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

namespace {

// The owner's hold on a SerialWorker: a thread running Qt's event loop, and
// requests posted to it.
class QtLoopWorker : public LinkWorker {
public:
    QtLoopWorker(std::shared_ptr<LinkChannel> channel, int chunkLimit, int intervalMs)
        : channel_(std::move(channel))
    {
        thread_ = new QThread;
        thread_->setObjectName(QStringLiteral("serial"));
        worker_ = new SerialWorker(channel_, chunkLimit, intervalMs);
        worker_->moveToThread(thread_);
        QObject::connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
        thread_->start();
    }
    ~QtLoopWorker() override
    {
        thread_->quit();
        thread_->wait();
        delete thread_;
    }
    void Open() override { Ask(&SerialWorker::Open); }
    void Close() override { Ask(&SerialWorker::Close); }
    void WritesQueued() override
    {
        InvokeAcrossThreads(worker_, &SerialWorker::WriteNext, Qt::QueuedConnection);
    }
    void Resume() override { InvokeAcrossThreads(worker_, &SerialWorker::Resume, Qt::QueuedConnection); }

private:
    // Posts a request to the worker and waits for its answer.
    void Ask(void (SerialWorker::*method)())
    {
        // Posted under the channel's lock, so that the worker, which takes it
        // to answer, sees everything done here before.
        std::unique_lock<std::mutex> lock(channel_->mutex);
        channel_->requestDone = false;
        InvokeAcrossThreads(worker_, method, Qt::QueuedConnection);
        channel_->answered.wait(lock, [this] { return channel_->requestDone; });
    }

    std::shared_ptr<LinkChannel> channel_;
    QThread* thread_ = nullptr;
    SerialWorker* worker_ = nullptr;
};

}  // namespace

std::unique_ptr<LinkWorker> MakeLinkWorker(LinkReadPath path, std::shared_ptr<LinkChannel> channel,
                                           int chunkLimit, int intervalMs)
{
#ifndef _WIN32
    if (path == LinkReadPath::Descriptor)
        return link::MakeDescriptorWorker(std::move(channel), chunkLimit, intervalMs);
#else
    static_cast<void>(path);
#endif
    return std::make_unique<QtLoopWorker>(std::move(channel), chunkLimit, intervalMs);
}

}  // namespace beacon
