// Watching for iBeacon advertisements through the system's Bluetooth service
// (BlueZ, by way of Qt Bluetooth): a start-up check that names what is
// missing, waits for one identity that any thread may make, and a timed scan
// of every iBeacon in range.
//
// What counts as an advertisement. The Bluetooth service keeps every device it
// has heard, with the data last advertised, and Qt reports all of them as
// discovered the moment a discovery starts: a module being reconfigured still
// shows its old identity there, and a module that has stopped advertising
// still shows its last one. So the reports Qt hands over while discovery is
// being started (the service's memory) never count. Every later report does:
// a device the service creates (it heard it for the first time), and each
// change of its manufacturer data or RSSI, which the service signals only when
// an advertisement brought it. A report counts at the time the scanner takes
// it in (the turn of its event loop that received it).
//
// Which address may verify an identity. The service's memory says which
// addresses carried an identity before, and so does every report: the scanner
// keeps, per identity, every address it ever learned to carry it, and when.
// Another beacon that already held the identity (a duplicate made earlier, in
// range) is heard again in every new discovery; its advertisement after a time
// point says nothing about a module rebooted then. So a wait counts only
// addresses that carried the identity from the time point on, never before.
//
// bluetoothd signals the RSSI of each advertisement the controller passes on
// during a discovery with a filter (Qt sets one), but a controller's duplicate
// filter may pass a steady beacon on only once per discovery; and the service
// forgets RSSIs when a discovery ends, so a beacon in range is reported afresh
// in the next one. Discovery is therefore started afresh every few seconds
// (SetRestartInterval), which bounds how long a steady beacon goes unreported.
//
// The Windows build has no Qt Bluetooth: there AdvertScannerThread::Start
// gives BluetoothFault::NotBuilt (advert_scanner_absent.cpp).
#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "ibeacon_advert.hpp"

class QBluetoothDeviceDiscoveryAgent;
class QBluetoothDeviceInfo;
class QBluetoothLocalDevice;
class QTimer;

namespace beacon {

class ScannerHost;

// Why advertisements cannot be watched.
enum class BluetoothFault {
    None,
    NoService,     // no system bus, or the Bluetooth service (bluetoothd) is not running
    NoPermission,  // the system bus keeps this user from the Bluetooth service
    NoAdapter,     // the service has no adapter
    PoweredOff,    // the adapter is switched off (or blocked)
    ScanFailed,    // the service refused the scan or ended it
    Stopped,       // the scanner is not running: not started yet, or stopped
    NotBuilt,      // this build has no scanner (the Windows build: no Qt Bluetooth)
};

// The fault names the reason; the detail is only what the system said about
// it (D-Bus or Qt, in their words), empty when it said nothing more.
struct BluetoothStatus {
    BluetoothFault fault = BluetoothFault::None;
    QString detail;
    bool Ok() const { return fault == BluetoothFault::None; }
};

// One advertisement carrying an identity.
struct AdvertSighting {
    Text address;                              // the advertiser, "AA:BB:CC:DD:EE:FF"
    int rssi = 0;                              // dBm; 0 when the service gave none
    std::chrono::steady_clock::time_point at;  // when the scanner received it
};

struct AdvertWait {
    enum Outcome { Seen, TimedOut, Interrupted, Failed };
    Outcome outcome = TimedOut;
    // When Seen: the latest advertisement of each address that carried the
    // identity since the time point and never before it, latest first (more
    // than one address: two beacons hold the same identity).
    std::vector<AdvertSighting> sightings;
    // Addresses that carried the identity before the time point and were heard
    // with it since, latest first: they never count.
    std::vector<AdvertSighting> heldBefore;
    BluetoothStatus failure;  // when Failed: why the scan stopped
};

// An iBeacon a scan heard.
struct ScannedBeacon {
    Text address;
    IbeaconAdvert advert;  // the identity and the measured power
    int rssi = 0;          // the strongest during the scan, dBm; 0 when the service gave none
};

// One per process, on a thread with an event loop (its owner; see
// AdvertScannerThread). The first one made installs a message handler that
// drops Qt Bluetooth's warning that the kernel's management socket cannot be
// opened, and passes every other message on. Start, Stop, Scan and SetRestartInterval run on the
// owner thread; SeenSince, WaitFor and Failure from any thread.
//
// Start opens the system bus. When that happens first on the main thread, Qt
// holds the bus's signals back until the main event loop runs; a program
// whose main thread runs none (beacon-provision, whose stations have threads
// of their own) must use AdvertScannerThread and open the system bus nowhere
// before.
class AdvertScanner : public QObject {
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    explicit AdvertScanner(QObject* parent = nullptr);
    ~AdvertScanner() override;

    // Checks, in this order, the system bus and the Bluetooth service, this
    // user's permission to use it, an adapter and its power, then starts
    // discovery. Nothing is sent to the adapter before the checks pass.
    BluetoothStatus Start();
    void Stop();

    // Serves this thread's events for `duration` (or until `interrupt` is
    // raised, or the scan fails) and gives each iBeacon identity and address
    // advertised meanwhile, with its strongest RSSI: strongest first, those
    // without RSSI last. Needs Start.
    std::vector<ScannedBeacon> Scan(std::chrono::milliseconds duration, const std::atomic<bool>& interrupt);

    // How often discovery is started afresh; zero: never. 5 s unless set.
    // Each restart leaves a pause of a quarter of a second without listening.
    void SetRestartInterval(std::chrono::milliseconds interval);

    // The latest advertisement of each address that carried the identity at
    // or after `since`, latest first, whatever it carried before. The UUID may
    // be in either case.
    std::vector<AdvertSighting> SeenSince(const IbeaconIdentity& identity, Clock::time_point since) const;

    // Waits until the identity is advertised at or after `since` by an
    // address that did not carry it before `since` (also when that happened
    // before the call), the deadline passes, `interrupt` is raised (looked at
    // every 50 ms) or the scan fails. Waiters for different identities never
    // see each other's advertisements.
    AdvertWait WaitFor(const IbeaconIdentity& identity, Clock::time_point since, Clock::time_point deadline,
                       const std::atomic<bool>& interrupt) const;

    // Why the scan is not running: BluetoothFault::Stopped before Start and
    // after Stop, the fault that ended it (adapter switched off or removed),
    // or None while it runs.
    BluetoothStatus Failure() const;

private:
    BluetoothStatus Check();
    BluetoothStatus StartDiscovery();
    void StopDiscovery();
    void Restart();
    void Resume();
    void Report(const QBluetoothDeviceInfo& info);
    void Remember(const Text& address, const std::vector<IbeaconAdvert>& adverts);
    void Record();
    void OnDiscoveryError();
    void OnPowerChanged(bool on);
    void SetFailure(const BluetoothStatus& status);
    // The latest advertisement at or after `since` of each address that
    // carried the identity, latest first; with `heldBefore`, those of
    // addresses that carried it before `since` go there instead.
    void SeenLocked(const IbeaconIdentity& key, Clock::time_point since, std::vector<AdvertSighting>& seen,
                    std::vector<AdvertSighting>* heldBefore) const;

    // Owner thread only.
    std::unique_ptr<QBluetoothLocalDevice> local_;
    QBluetoothDeviceDiscoveryAgent* discovery_ = nullptr;
    QTimer* restart_ = nullptr;  // starts discovery afresh
    QTimer* resume_ = nullptr;   // the pause in a restart
    bool starting_ = false;      // inside Qt's discovery start: its reports are the service's memory
    // Reports of this turn of the event loop, latest per address: Qt hands one
    // change over twice (deviceDiscovered, then deviceUpdated), which must make
    // one advertisement with one time.
    struct Pending {
        int rssi = 0;
        std::vector<IbeaconAdvert> adverts;
    };
    std::map<Text, Pending> pending_;
    bool recordQueued_ = false;
    std::map<std::pair<Text, IbeaconIdentity>, ScannedBeacon>* scan_ = nullptr;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    // One address that carried one identity.
    struct Carrier {
        Clock::time_point first;               // when a report first said so, the service's memory too
        std::optional<AdvertSighting> latest;  // its latest advertisement, once one was heard
    };
    // Identity -> address -> what it carried.
    std::map<IbeaconIdentity, std::map<Text, Carrier>> seen_;
    BluetoothStatus failure_;
};

// The scanner on a thread of its own, for programs whose threads run no event
// loop it could live on. Start and Scan run there and wait for it; the
// scanner's thread-safe face is Scanner().
class AdvertScannerThread {
public:
    AdvertScannerThread();
    ~AdvertScannerThread();
    AdvertScannerThread(const AdvertScannerThread&) = delete;
    AdvertScannerThread& operator=(const AdvertScannerThread&) = delete;

    BluetoothStatus Start(std::chrono::milliseconds restartInterval = std::chrono::seconds(5));
    std::vector<ScannedBeacon> Scan(std::chrono::milliseconds duration, const std::atomic<bool>& interrupt);
    const AdvertScanner& Scanner() const { return *scanner_; }

private:
    QThread thread_;
    AdvertScanner* scanner_;
    ScannerHost* host_;  // runs the calls above on the thread
};

}  // namespace beacon
