// Opens one device through the serial port object and prints what came of it
// on two lines: "opened", "unknown", "permission", "busy" or "gone", then the
// holder's name (empty unless busy). Tests start it as another user.
#include <QCoreApplication>
#include <cstdio>
#include <optional>

#include "serial_port.hpp"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: open_probe DEVICE\n");
        return 2;
    }
    beacon::SerialPort port;
    const std::optional<beacon::OpenFailure> failure = port.Open(QString::fromLocal8Bit(argv[1]));
    const char* result = "opened";
    if (failure) {
        using Reason = beacon::OpenFailure::Reason;
        switch (failure->reason) {
            case Reason::Unknown:
                result = "unknown";
                break;
            case Reason::NoPermission:
                result = "permission";
                break;
            case Reason::Busy:
                result = "busy";
                break;
            case Reason::Gone:
                result = "gone";
                break;
        }
    }
    std::printf("%s\n%s\n", result, failure ? failure->holder.toLocal8Bit().constData() : "");
    return 0;
}
