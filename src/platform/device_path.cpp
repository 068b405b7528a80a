#include "device_path.hpp"

#include <QDir>

#ifdef _WIN32
#include <windows.h>
#else
#include <QFileInfo>
#endif

namespace beacon {

QString PortDevicePath(const QString& portName, const QString& directory)
{
    const QString prefix = QLatin1String(kDevicePrefix);
    QString name = portName;
    while (name.startsWith(prefix)) name.remove(0, prefix.size());
    if (name.isEmpty()) return QString();
#ifdef _WIN32
    static_cast<void>(directory);
    return prefix + name;
#else
    if (!name.contains(QLatin1Char('/'))) return directory + name;
    // A path; a relative one is made whole here, since the serial layer
    // would look for it in the device folder.
    return name.startsWith(QLatin1Char('/')) ? name : QDir::current().absoluteFilePath(name);
#endif
}

bool PortDevicePresent(const QString& devicePath)
{
#ifdef _WIN32
    // A port's device is no file: the system knows its name while it is there.
    const std::wstring name = devicePath.mid(QLatin1String(kDevicePrefix).size()).toStdWString();
    wchar_t target[1024];
    return !name.empty() && QueryDosDeviceW(name.c_str(), target, sizeof target / sizeof target[0]) != 0;
#else
    return QFileInfo::exists(devicePath);
#endif
}

}  // namespace beacon
