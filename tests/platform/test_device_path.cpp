// Which device a port name reaches off Windows: a bare name in the device
// folder, anything with a '/' as a path from the current folder.
#include <gtest/gtest.h>

#include <QDir>

#include "device_path.hpp"

namespace {

TEST(DevicePath, BareNamesInTheDeviceFolderPathsFromTheCurrentFolder)
{
    const QString here = QDir::currentPath();
    const struct {
        const char* name;
        QString directory;
        QString path;
    } cases[] = {
        {"ttyUSB0", QStringLiteral("/dev/"), QStringLiteral("/dev/ttyUSB0")},
        {"ttySIM0", QStringLiteral("/tmp/devices/"), QStringLiteral("/tmp/devices/ttySIM0")},
        {"\\\\.\\ttyUSB0", QStringLiteral("/dev/"), QStringLiteral("/dev/ttyUSB0")},
        {"/dev/serial/by-id/usb-1a86-port0", QStringLiteral("/dev/"),
         QStringLiteral("/dev/serial/by-id/usb-1a86-port0")},
        {"t/p1", QStringLiteral("/dev/"), here + QStringLiteral("/t/p1")},
        {"./p1", QStringLiteral("/dev/"), here + QStringLiteral("/./p1")},
        {"../p1", QStringLiteral("/dev/"), here + QStringLiteral("/../p1")},
        {"\\\\.\\", QStringLiteral("/dev/"), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(beacon::PortDevicePath(QString::fromUtf8(c.name), c.directory).toStdString(),
                  c.path.toStdString())
            << c.name;
    }
}

}  // namespace
