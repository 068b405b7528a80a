// The scanner of a build without Qt Bluetooth (Windows): it never starts, and
// says why.
#include "advert_scanner.hpp"

namespace beacon {

namespace {

BluetoothStatus NotBuilt()
{
    return {BluetoothFault::NotBuilt, QString()};
}

}  // namespace

AdvertWait AdvertScanner::WaitFor(const IbeaconIdentity&, Clock::time_point, Clock::time_point,
                                  const std::atomic<bool>&) const
{
    AdvertWait wait;
    wait.outcome = AdvertWait::Failed;
    wait.failure = NotBuilt();
    return wait;
}

AdvertScannerThread::AdvertScannerThread() : scanner_(nullptr), host_(nullptr) {}

AdvertScannerThread::~AdvertScannerThread() = default;

BluetoothStatus AdvertScannerThread::Start(std::chrono::milliseconds)
{
    return NotBuilt();
}

std::vector<ScannedBeacon> AdvertScannerThread::Scan(std::chrono::milliseconds, const std::atomic<bool>&)
{
    return {};
}

}  // namespace beacon
