#include "device_path.hpp"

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
    return name.startsWith(QLatin1Char('/')) ? name : directory + name;
#endif
}

}  // namespace beacon
