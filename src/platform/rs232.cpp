/*
 * Drives a serial port through a worker object on a thread of its own. StartComm builds both and
 * opens the device by a blocking call into that thread; StopComm closes it the same way, then
 * joins the thread. Writes are queued to the worker, and its chunks and hang-ups come back as
 * queued signals that reach the callbacks on this object's thread.
 */
#include "rs232.hpp"

#include <QThread>

#include "codepage.hpp"
#include "errors.hpp"
#include "serial_worker.hpp"

namespace {
const Text kDevicePrefix = "\\\\.\\";
}

TRS232::TRS232(QObject* parent) : QObject(parent) {}

TRS232::~TRS232()
{
    StopComm();
}

Text TRS232::DevicePath(const Text& commName) const
{
    // Every leading prefix is stripped first, so on Windows COM3 and \\.\COM3 both give \\.\COM3.
    // Elsewhere an empty name stays empty, which StartComm refuses.
    Text name = commName;
    while (name.compare(0, kDevicePrefix.size(), kDevicePrefix) == 0) name.erase(0, kDevicePrefix.size());
#ifdef _WIN32
    return kDevicePrefix + name;
#else
    return name.empty() ? Text() : DeviceDirectory + name;
#endif
}

void TRS232::StartComm()
{
    if (connected_) throw ERS232Error("The port is already open");
    const Text path = DevicePath(CommName);
    if (path.empty()) throw ERS232Error("No port name");

    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("serial"));
    auto* worker = new SerialWorker(kChunkLimit, Timeouts.ReadIntervalTimeout);
    worker->moveToThread(thread);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &SerialWorker::chunkReceived, this, &TRS232::DeliverChunk, Qt::QueuedConnection);
    connect(worker, &SerialWorker::hangupRequested, this, &TRS232::DeliverHangup, Qt::QueuedConnection);
    thread->start();

    QString failure;
    const QString devicePath = FromAnsi(path);
    const TCommConfig config = CommConfig;
    // The lambda borrows locals of this frame, which works only because the call blocks until it
    // has run.
    QMetaObject::invokeMethod(
        worker, [&] { failure = worker->Open(devicePath, config); }, Qt::BlockingQueuedConnection);
    if (!failure.isEmpty()) {
        thread->quit();
        thread->wait();
        delete thread;
        throw ERS232Error("Cannot open " + path + ": " + ToAnsi(failure));
    }
    // The members are set only after a successful open, so a failed one leaves the object closed.
    thread_ = thread;
    worker_ = worker;
    connected_ = true;
}

void TRS232::StopComm()
{
    if (!connected_) return;
    connected_ = false;
    SerialWorker* worker = worker_;
    // Must come before quit: the call needs the thread's event loop still running, or it would
    // wait forever.
    QMetaObject::invokeMethod(
        worker, [worker] { worker->Close(); }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    worker_ = nullptr;
}

bool TRS232::WriteCommData(const char* data, std::uint16_t length)
{
    if (!connected_ || length == 0) return false;
    QByteArray bytes(data, length);
    SerialWorker* worker = worker_;
    QMetaObject::invokeMethod(
        worker, [worker, bytes] { worker->Write(bytes); }, Qt::QueuedConnection);
    return true;
}

void TRS232::DeliverChunk(const QByteArray& chunk)
{
    if (OnReceiveData) OnReceiveData(this, chunk.constData(), static_cast<std::uint16_t>(chunk.size()));
}

void TRS232::DeliverHangup()
{
    if (OnRequestHangup) OnRequestHangup(this);
}
