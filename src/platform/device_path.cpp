#include "device_path.hpp"

#include <QDir>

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

}  // namespace beacon
