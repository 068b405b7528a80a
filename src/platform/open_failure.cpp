#include "open_failure.hpp"

#include <QFile>

#include "device_path.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace beacon {

namespace {

// A lock file holds the process id in decimal on its first line, maybe
// padded with blanks (UUCP style) or followed by more lines (QLockFile).
qint64 LockPid(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const QByteArray first = file.read(64).split('\n').value(0).trimmed();
    bool ok = false;
    const qint64 pid = first.toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

QString ProcessName(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly)) return QString();
    // At most 15 bytes and a line feed; anything unprintable is masked so the
    // name cannot break the log line.
    QString name = QString::fromLocal8Bit(comm.read(64).trimmed());
    for (QChar& c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = QLatin1Char('?');
    return name;
}

}  // namespace

QStringList LockDirectories()
{
    return {
        QStringLiteral("/var/lock"),         QStringLiteral("/etc/locks"), QStringLiteral("/var/spool/locks"),
        QStringLiteral("/var/spool/uucp"),   QStringLiteral("/tmp"),       QStringLiteral("/var/tmp"),
        QStringLiteral("/var/lock/lockdev"), QStringLiteral("/run/lock")};
}

QString LockFileName(const QString& devicePath)
{
    const QLatin1String deviceDirectory(kDeviceDirectory);
    QString name =
        devicePath.startsWith(deviceDirectory) ? devicePath.mid(deviceDirectory.size()) : devicePath;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QLatin1String("LCK..") + name;
}

QString LockHolder(const QString& devicePath, const QStringList& directories)
{
    const QString fileName = LockFileName(devicePath);
    for (const QString& directory : directories) {
        const qint64 pid = LockPid(directory + QLatin1Char('/') + fileName);
        if (pid == 0) continue;
        const QString name = ProcessName(pid);
        if (!name.isEmpty()) return name;
    }
    return QString();
}

OpenFailure ClassifyOpenFailure(QSerialPort::SerialPortError error, const QString& devicePath)
{
    OpenFailure failure;
    if (error == QSerialPort::DeviceNotFoundError) {
        failure.reason = OpenFailure::Reason::Gone;
    } else if (error == QSerialPort::PermissionError) {
        // The port object reports a held lock, a refused node and an
        // exclusive open elsewhere (EBUSY) all as a permission error.
        failure.holder = LockHolder(devicePath);
        failure.reason = OpenFailure::Reason::Busy;
#ifndef _WIN32
        // Checked with the ids the open used, the effective ones.
        if (failure.holder.isEmpty() &&
            ::faccessat(AT_FDCWD, QFile::encodeName(devicePath).constData(), R_OK | W_OK, AT_EACCESS) != 0 &&
            (errno == EACCES || errno == EPERM))
            failure.reason = OpenFailure::Reason::NoPermission;
#endif
    }
    return failure;
}

QString OpenFailureAdvice(const OpenFailure& failure, const OpenAdviceTexts& texts)
{
    using Reason = OpenFailure::Reason;
    switch (failure.reason) {
        case Reason::NoPermission:
            return texts.noPermission;
        case Reason::Busy:
            return failure.holder.isEmpty() ? texts.busy : texts.busyHolder.arg(failure.holder);
        case Reason::Gone:
            return texts.gone;
        case Reason::Unknown:
            break;
    }
    return QString();
}

}  // namespace beacon
