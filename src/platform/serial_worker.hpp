// The half of the serial port object that lives on its own thread, so that
// queued bytes keep leaving while the GUI thread sleeps.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

struct TCommConfig;

class SerialWorker : public QObject {
    Q_OBJECT
public:
    SerialWorker(int chunkLimit, int intervalMs);

    // Both run on the worker's thread. Open gives an error text, empty on success.
    QString Open(const QString& path, const TCommConfig& config);
    void Close();
    void Write(const QByteArray& bytes);

signals:
    void chunkReceived(const QByteArray& chunk);
    void hangupRequested();

private:
    void OnReadyRead();
    void OnError(QSerialPort::SerialPortError error);
    void FlushChunk();

    QSerialPort* port_ = nullptr;
    QTimer* gap_ = nullptr;
    QByteArray pending_;
    int chunkLimit_;
    bool failed_ = false;
};
