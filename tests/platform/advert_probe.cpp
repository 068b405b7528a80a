// Runs the advertisement scanner's start-up check and prints its fault as one
// word: none, no-service, no-permission, no-adapter, powered-off,
// scan-failed, stopped or not-built. Tests start it as another user.
#include <QCoreApplication>
#include <cstdio>

#include "advert_scanner.hpp"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // As a console program runs it: on a thread of its own.
    beacon::AdvertScannerThread scanner;
    const beacon::BluetoothStatus status = scanner.Start();
    const char* word = "none";
    switch (status.fault) {
        case beacon::BluetoothFault::None:
            break;
        case beacon::BluetoothFault::NoService:
            word = "no-service";
            break;
        case beacon::BluetoothFault::NoPermission:
            word = "no-permission";
            break;
        case beacon::BluetoothFault::NoAdapter:
            word = "no-adapter";
            break;
        case beacon::BluetoothFault::PoweredOff:
            word = "powered-off";
            break;
        case beacon::BluetoothFault::ScanFailed:
            word = "scan-failed";
            break;
        case beacon::BluetoothFault::Stopped:
            word = "stopped";
            break;
        case beacon::BluetoothFault::NotBuilt:
            word = "not-built";
            break;
    }
    std::printf("%s\n", word);
    std::fflush(stdout);
    return 0;
}
