#include "serial_worker.hpp"

#include "rs232.hpp"

SerialWorker::SerialWorker(int chunkLimit, int intervalMs) : chunkLimit_(chunkLimit)
{
    port_ = new QSerialPort(this);
    gap_ = new QTimer(this);
    gap_->setSingleShot(true);
    gap_->setTimerType(Qt::PreciseTimer);
    // One more millisecond: a chunk ends after *more than* the interval.
    gap_->setInterval(intervalMs + 1);
    connect(gap_, &QTimer::timeout, this, &SerialWorker::FlushChunk);
    connect(port_, &QSerialPort::readyRead, this, &SerialWorker::OnReadyRead);
    connect(port_, &QSerialPort::errorOccurred, this, &SerialWorker::OnError);
}

QString SerialWorker::Open(const QString& path, const TCommConfig& config)
{
    failed_ = false;
    pending_.clear();
    port_->setPortName(path);
    if (!port_->open(QIODevice::ReadWrite)) {
        const QString reason = port_->errorString();
        port_->clearError();
        return reason.isEmpty() ? QStringLiteral("cannot open") : reason;
    }
    // Line settings that a device refuses are not fatal: the port works on.
    port_->setBaudRate(config.BaudRate);
    port_->setDataBits(static_cast<QSerialPort::DataBits>(config.ByteSize));
    port_->setParity(config.Parity ? QSerialPort::EvenParity : QSerialPort::NoParity);
    port_->setStopBits(config.StopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    port_->setFlowControl(QSerialPort::NoFlowControl);
    // Pseudo-terminals refuse the modem lines with UnsupportedOperationError.
    port_->setDataTerminalReady(config.DtrOn);
    port_->setRequestToSend(config.RtsOn);
    port_->clear();
    port_->clearError();
    return QString();
}

void SerialWorker::Close()
{
    gap_->stop();
    FlushChunk();
    if (port_->isOpen()) port_->close();
    port_->clearError();
}

void SerialWorker::Write(const QByteArray& bytes)
{
    if (port_->isOpen() && !failed_) port_->write(bytes);
}

void SerialWorker::OnReadyRead()
{
    pending_.append(port_->readAll());
    while (pending_.size() >= chunkLimit_) {
        emit chunkReceived(pending_.left(chunkLimit_));
        pending_.remove(0, chunkLimit_);
    }
    if (pending_.isEmpty())
        gap_->stop();
    else
        gap_->start();
}

void SerialWorker::FlushChunk()
{
    if (pending_.isEmpty()) return;
    emit chunkReceived(pending_);
    pending_.clear();
}

void SerialWorker::OnError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError &&
        error != QSerialPort::WriteError)
        return;
    if (failed_ || !port_->isOpen()) return;
    // Qt reports a vanished device as a read error in a tight loop: close the
    // device at once so nothing spins, and ask for the hang-up exactly once.
    // The object counts as connected until its owner calls StopComm.
    failed_ = true;
    gap_->stop();
    pending_.append(port_->readAll());
    FlushChunk();
    port_->close();
    emit hangupRequested();
}
