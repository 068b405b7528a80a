/*
 * Listens for iBeacon advertisements through Qt Bluetooth and tells which addresses sent an
 * identity, and when. Discovery reports gather in pending_ on the scanner's thread; a queued
 * Record moves them into seen_ under mutex_ and wakes changed_, on which WaitFor sleeps in another
 * thread. failure_ shares that lock, so a waiter learns of a stopped scan as well as of a
 * sighting. Two timers take turns to stop discovery and start it afresh. AdvertScannerThread gives
 * the scanner a thread of its own and runs starting, scanning and deletion there through
 * ScannerHost, while the caller blocks.
 */
#include "advert_scanner.hpp"

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

#include <mutex>
#include "logging.hpp"

#include "cross_thread_call.hpp"

namespace beacon {

namespace {

// Setting an interrupt flag wakes nobody, so WaitFor and Scan look at it at least this often.
constexpr auto kPollStep = std::chrono::milliseconds(50);
constexpr auto kDefaultRestart = std::chrono::seconds(5);
// Between stopping and starting again: Qt starts a discovery only when the
// service says none is running, and the service ends one a moment after it
// was asked to.
constexpr auto kRestartGap = std::chrono::milliseconds(250);
// bluetoothd answers at once; a service that hangs is as good as none.
constexpr int kServiceCallTimeoutMs = 10000;

Text ToBytes(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return Text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

BluetoothStatus Fault(BluetoothFault fault, const QString& detail = QString())
{
    return {fault, detail};
}

// Qt Bluetooth opens the kernel's Bluetooth management socket for features
// the scanner does not use; without CAP_NET_ADMIN (or in a container) it
// cannot, and warns so on every start. That one warning is dropped; every
// other message goes to the handler that was there before.
std::atomic<QtMessageHandler> previousHandler{nullptr};

void DropManagementSocketWarning(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Category and text must both match, so other warnings of the same category still get through.
    // The category may be null and is tested before it is compared.
    if (type == QtWarningMsg && context.category != nullptr &&
        std::strcmp(context.category, "qt.bluetooth.bluez") == 0 &&
        message.startsWith(QLatin1String("Cannot open Bluetooth Management socket: "))) {
        return;
    }
    // Qt hands back its default handler when none was installed, so the stored pointer can be
    // called without a test.
    previousHandler.load()(type, context, message);
}

void InstallWarningFilter()
{
    // The handler before is known before ours is in place, for messages
    // other threads log meanwhile; those of that moment go to Qt's own.
    previousHandler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(DropManagementSocketWarning);
}

// Strongest first; an RSSI of 0 means none was given and goes last.
bool Stronger(const ScannedBeacon& a, const ScannedBeacon& b)
{
    // The -1000 puts an unknown strength below real ones: -40, then -70, then 0. Address and
    // identity settle ties, so equal strengths come out in a fixed order.
    const auto rank = [](const ScannedBeacon& beacon) { return beacon.rssi == 0 ? -1000 : beacon.rssi; };
    if (rank(a) != rank(b)) return rank(a) > rank(b);
    if (a.address != b.address) return a.address < b.address;
    return a.advert.identity < b.advert.identity;
}

}  // namespace

AdvertScanner::AdvertScanner(QObject* parent)
    : QObject(parent),
      restart_(new QTimer(this)),
      resume_(new QTimer(this)),
      failure_(Fault(BluetoothFault::Stopped))
{
    static std::once_flag quiet;
    // The handler belongs to the whole process. A second installation would store our own filter
    // as the previous handler, and it would then call itself without end.
    std::call_once(quiet, InstallWarningFilter);
    restart_->setInterval(std::chrono::milliseconds(kDefaultRestart));
    connect(restart_, &QTimer::timeout, this, &AdvertScanner::Restart);
    resume_->setSingleShot(true);
    resume_->setInterval(kRestartGap);
    connect(resume_, &QTimer::timeout, this, &AdvertScanner::Resume);
}

AdvertScanner::~AdvertScanner()
{
    Stop();
}

// Asks from the outside in: the bus, the service, the adapter, its power. The first that fails is
// the answer. The service call blocks for up to ten seconds.
BluetoothStatus AdvertScanner::Check()
{
    // Qt reports every one of the first three as an invalid adapter, so the
    // service is asked directly first.
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return Fault(BluetoothFault::NoService, bus.lastError().message());
    // What counts is whether the call succeeds; the objects in the reply are not read.
    const QDBusMessage reply =
        bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), QStringLiteral("/"),
                                                QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                QStringLiteral("GetManagedObjects")),
                 QDBus::Block, kServiceCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QDBusError error(reply);
        if (error.type() == QDBusError::AccessDenied)
            return Fault(BluetoothFault::NoPermission, error.message());
        // No owner of the name: nothing more to say. Anything else (no answer
        // in time, say) is said as the bus said it.
        if (error.type() == QDBusError::ServiceUnknown ||
            error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
            return Fault(BluetoothFault::NoService);
        }
        return Fault(BluetoothFault::NoService, error.message());
    }
    const QBluetoothLocalDevice local;
    if (!local.isValid()) return Fault(BluetoothFault::NoAdapter);
    if (local.hostMode() == QBluetoothLocalDevice::HostPoweredOff) return Fault(BluetoothFault::PoweredOff);
    return {};
}

BluetoothStatus AdvertScanner::Start()
{
    // A discovery_ that is set means started, not running: it is kept through restarts and a power
    // loss, until Stop.
    if (discovery_ != nullptr) return {};
    const BluetoothStatus check = Check();
    if (!check.Ok()) return check;
    // Watches the adapter's power while the scan runs.
    local_ = std::make_unique<QBluetoothLocalDevice>();
    connect(local_.get(), &QBluetoothLocalDevice::hostModeStateChanged, this,
            [this](QBluetoothLocalDevice::HostMode mode) {
                OnPowerChanged(mode != QBluetoothLocalDevice::HostPoweredOff);
            });
    discovery_ = new QBluetoothDeviceDiscoveryAgent(this);
    discovery_->setLowEnergyDiscoveryTimeout(0);  // until stopped
    connect(discovery_, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this, &AdvertScanner::Report);
    connect(discovery_, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
            [this](const QBluetoothDeviceInfo& info, QBluetoothDeviceInfo::Fields fields) {
                // A new strength or new manufacturer data means the device was heard again.
                // Changes to other fields are no sighting and would give a false time.
                if (fields.testFlag(QBluetoothDeviceInfo::Field::RSSI) ||
                    fields.testFlag(QBluetoothDeviceInfo::Field::ManufacturerData)) {
                    Report(info);
                }
            });
    connect(discovery_, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this,
            &AdvertScanner::OnDiscoveryError);
    const BluetoothStatus started = StartDiscovery();
    if (!started.Ok()) {
        // Clears the half-made objects so that a later Start begins anew. Stop records Stopped as
        // the failure, while the caller gets the real reason.
        Stop();
        return started;
    }
    SetFailure({});
    return {};
}

BluetoothStatus AdvertScanner::StartDiscovery()
{
    // Signals sent from within start() find this flag set: Report then remembers the devices
    // without counting them as heard, and OnDiscoveryError leaves the error to the check below.
    starting_ = true;
    discovery_->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    starting_ = false;
    if (!discovery_->isActive()) {
        if (discovery_->error() == QBluetoothDeviceDiscoveryAgent::PoweredOffError) {
            return Fault(BluetoothFault::PoweredOff);
        }
        return Fault(BluetoothFault::ScanFailed, discovery_->errorString());
    }
    // An interval of 0 means no restarts; a timer started with it would fire without pause.
    if (restart_->interval() > 0) restart_->start();
    return {};
}

// Stops both timers along with the discovery. A resume_ left running would start the discovery
// again a moment later.
void AdvertScanner::StopDiscovery()
{
    restart_->stop();
    resume_->stop();
    if (discovery_ != nullptr && discovery_->isActive()) discovery_->stop();
}

// What was seen is kept; reports not yet recorded are dropped. A Record still queued then finds
// pending_ empty. Setting the failure last wakes waiters, who would otherwise sit until their
// deadline.
void AdvertScanner::Stop()
{
    StopDiscovery();
    delete discovery_;
    discovery_ = nullptr;
    local_.reset();
    pending_.clear();
    SetFailure(Fault(BluetoothFault::Stopped));
}

// Leaves failure_ alone, so waits and scans carry on across the gap. With the defaults discovery
// runs for 5 s, rests for 250 ms and starts again.
void AdvertScanner::Restart()
{
    if (discovery_ == nullptr) return;
    qCDebug(LogBluetooth) << "discovery started afresh";
    restart_->stop();
    discovery_->stop();
    resume_->start();
}

void AdvertScanner::Resume()
{
    if (discovery_ == nullptr) return;
    const BluetoothStatus started = StartDiscovery();
    // Success needs no report, since failure_ stayed clear during the gap.
    if (!started.Ok()) SetFailure(started);
}

void AdvertScanner::SetRestartInterval(std::chrono::milliseconds interval)
{
    restart_->setInterval(interval);
    // Zero turns restarts off. In the gap of a restart discovery is inactive and the timer is left
    // alone; StartDiscovery then starts it with the new interval.
    if (interval.count() == 0) {
        restart_->stop();
    } else if (discovery_ != nullptr && discovery_->isActive()) {
        restart_->start();
    }
}

void AdvertScanner::Report(const QBluetoothDeviceInfo& info)
{
    std::vector<ManufacturerData> values;
    const QMultiHash<quint16, QByteArray> data = info.manufacturerData();
    for (auto value = data.cbegin(); value != data.cend(); ++value) {
        values.push_back({value.key(), Text(value->constData(), static_cast<std::size_t>(value->size()))});
    }
    const Text address = ToBytes(info.address().toString());
    std::vector<IbeaconAdvert> adverts = IbeaconAdverts(values);
    // The service's memory, handed over as discovery starts: never an
    // advertisement of now, but the address did carry these identities.
    if (starting_) {
        Remember(address, adverts);
        return;
    }
    // A later report of the same address replaces the one still pending, so a batch holds one
    // report for an address.
    pending_[address] = {info.rssi(), std::move(adverts)};
    if (recordQueued_) return;
    recordQueued_ = true;
    // Queued once per batch: reports arriving before the event loop gets to it share one lock and
    // one wake-up.
    QMetaObject::invokeMethod(this, &AdvertScanner::Record, Qt::QueuedConnection);
}

// Enters a first time but no latest sighting, so SeenLocked does not count the address as heard.
// When it is heard later, the early first time marks it as a carrier from before. An address
// already known keeps its older time.
void AdvertScanner::Remember(const Text& address, const std::vector<IbeaconAdvert>& adverts)
{
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const IbeaconAdvert& advert : adverts) seen_[advert.identity].try_emplace(address, Carrier{now, {}});
}

void AdvertScanner::Record()
{
    // Cleared before the work, so that the next report queues a new call.
    recordQueued_ = false;
    // One time for the whole batch, taken when it is recorded rather than when each report came.
    const Clock::time_point now = Clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [address, report] : pending_) {
            for (const IbeaconAdvert& advert : report.adverts) {
                Carrier& carrier =
                    seen_[advert.identity].try_emplace(address, Carrier{now, {}}).first->second;
                // The first time stays as it was entered; the latest sighting is overwritten.
                carrier.latest = AdvertSighting{address, report.rssi, now};
            }
        }
    }
    changed_.notify_all();
    // Set while Scan runs. This map and pending_ belong to the scanner's thread, so they are used
    // outside the lock.
    if (scan_ != nullptr) {
        for (const auto& [address, report] : pending_) {
            for (const IbeaconAdvert& advert : report.adverts) {
                auto [entry, added] = scan_->try_emplace({address, advert.identity},
                                                         ScannedBeacon{address, advert, report.rssi});
                ScannedBeacon& beacon = entry->second;
                // The power follows the latest report, the strength keeps its best: -70, then -60,
                // then an unknown 0 leaves -60.
                beacon.advert.measuredPower = advert.measuredPower;
                if (!added && report.rssi != 0 && (beacon.rssi == 0 || report.rssi > beacon.rssi)) {
                    beacon.rssi = report.rssi;
                }
            }
        }
    }
    pending_.clear();
}

void AdvertScanner::OnDiscoveryError()
{
    // Errors while starting are answered by StartDiscovery.
    if (starting_ || discovery_ == nullptr) return;
    // Qt gives a general error when the adapter goes away; the check
    // names the reason when it is one of its own.
    const QString detail = discovery_->errorString();
    StopDiscovery();
    BluetoothStatus status = Check();
    // The adapter may look fine although discovery failed. Passing that good status on would
    // announce a running scan, so Qt's own text is reported instead.
    if (status.Ok()) status = Fault(BluetoothFault::ScanFailed, detail);
    SetFailure(status);
}

void AdvertScanner::OnPowerChanged(bool on)
{
    qCInfo(LogBluetooth) << "the adapter was switched" << (on ? "on" : "off");
    if (discovery_ == nullptr) return;
    if (!on) {
        StopDiscovery();
        SetFailure(Fault(BluetoothFault::PoweredOff));
        return;
    }
    // Switching on revives a scan that ended for lack of power. Any other failure stays, and a
    // running scan is not started twice when the host mode merely changes.
    if (Failure().fault != BluetoothFault::PoweredOff) return;
    SetFailure(StartDiscovery());
}

// An empty status means the scan runs. Waiters are woken after the lock is released, so they can
// take it at once.
void AdvertScanner::SetFailure(const BluetoothStatus& status)
{
    if (status.Ok()) {
        qCInfo(LogBluetooth) << "the scan runs";
    } else {
        qCInfo(LogBluetooth) << "the scan stopped:" << static_cast<int>(status.fault) << status.detail;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = status;
    }
    changed_.notify_all();
}

BluetoothStatus AdvertScanner::Failure() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

// The caller holds mutex_. Sightings from since onward count, that moment included. With since at
// 12 s, an address first known at 10 s and heard at 13 s goes to heldBefore; one first heard at 13
// s goes to seen. Without heldBefore both go to seen.
void AdvertScanner::SeenLocked(const IbeaconIdentity& key, Clock::time_point since,
                               std::vector<AdvertSighting>& seen,
                               std::vector<AdvertSighting>* heldBefore) const
{
    seen.clear();
    if (heldBefore != nullptr) heldBefore->clear();
    const auto found = seen_.find(key);
    if (found == seen_.end()) return;
    for (const auto& [address, carrier] : found->second) {
        if (!carrier.latest || carrier.latest->at < since) continue;
        const bool before = heldBefore != nullptr && carrier.first < since;
        (before ? *heldBefore : seen).push_back(*carrier.latest);
    }
    const auto latestFirst = [](const AdvertSighting& a, const AdvertSighting& b) { return a.at > b.at; };
    // Sightings of one batch share their time; the stable sort leaves those in the order of the
    // map.
    std::stable_sort(seen.begin(), seen.end(), latestFirst);
    if (heldBefore != nullptr) std::stable_sort(heldBefore->begin(), heldBefore->end(), latestFirst);
}

std::vector<AdvertSighting> AdvertScanner::SeenSince(const IbeaconIdentity& identity,
                                                     Clock::time_point since) const
{
    // The caller's UUID goes through IbeaconUuidKey first, here and in WaitFor, because SeenLocked
    // looks the identity up exactly as given.
    const IbeaconIdentity key{IbeaconUuidKey(identity.uuid), identity.major, identity.minor};
    std::vector<AdvertSighting> seen;
    std::lock_guard<std::mutex> lock(mutex_);
    SeenLocked(key, since, seen, nullptr);
    return seen;
}

// Must not run on the scanner's thread, whose event loop has to deliver Record meanwhile. A
// sighting is looked for first, so it wins over a failure, an interrupt or a deadline that has
// passed. heldBefore is filled in for each outcome.
AdvertWait AdvertScanner::WaitFor(const IbeaconIdentity& identity, Clock::time_point since,
                                  Clock::time_point deadline, const std::atomic<bool>& interrupt) const
{
    const IbeaconIdentity key{IbeaconUuidKey(identity.uuid), identity.major, identity.minor};
    AdvertWait result;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        SeenLocked(key, since, result.sightings, &result.heldBefore);
        if (!result.sightings.empty()) {
            result.outcome = AdvertWait::Seen;
            return result;
        }
        if (!failure_.Ok()) {
            result.outcome = AdvertWait::Failed;
            result.failure = failure_;
            return result;
        }
        if (interrupt) {
            result.outcome = AdvertWait::Interrupted;
            return result;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            result.outcome = AdvertWait::TimedOut;
            return result;
        }
        // Gives up the lock while it sleeps, so Record can get in. With 20 ms left it sleeps at
        // most 20 ms, with 2 s left at most 50.
        changed_.wait_until(lock, std::min(deadline, now + kPollStep));
    }
}

// Runs on the scanner's thread and keeps its events moving with a loop of its own, so reports and
// restarts go on. It ends at the deadline, on an interrupt or when the scan fails.
std::vector<ScannedBeacon> AdvertScanner::Scan(std::chrono::milliseconds duration,
                                               const std::atomic<bool>& interrupt)
{
    std::map<std::pair<Text, IbeaconIdentity>, ScannedBeacon> heard;
    scan_ = &heard;
    QEventLoop loop;
    QTimer wake;
    wake.setSingleShot(true);
    const Clock::time_point deadline = Clock::now() + duration;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline || interrupt || !Failure().Ok()) break;
        // Rounded up: 0.4 ms left becomes 1 ms, where rounding down would give 0 and spin until
        // the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        wake.start(std::min<std::chrono::milliseconds>(left, kPollStep));
        // Sleeps until some event comes; the wake timer makes sure of one, so the conditions above
        // are tested again.
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    // The call still in the queue comes later and finds nothing pending.
    if (recordQueued_) Record();  // what came in before the end
    // The map is a local, so Record must not find it after the return.
    scan_ = nullptr;
    std::vector<ScannedBeacon> beacons;
    for (auto& [key, beacon] : heard) beacons.push_back(std::move(beacon));
    std::sort(beacons.begin(), beacons.end(), Stronger);
    return beacons;
}

// Runs work on the scanner's thread while the caller waits, the work handed
// over under a lock of ours.
class ScannerHost : public QObject {
    Q_OBJECT

public:
    // Must be called from another thread than the scanner's, which would otherwise wait for work
    // it has to do itself. The work may hold references to the caller's locals, as Run returns
    // after it is done.
    void Run(std::function<void()> work)
    {
        // Held until the work is done, which also keeps a second piece of work from starting
        // inside the event loop of a running Scan.
        std::lock_guard<std::mutex> one(call_);
        std::unique_lock<std::mutex> lock(mutex_);
        work_ = std::move(work);
        done_ = false;
        InvokeAcrossThreads(this, &ScannerHost::RunWork, Qt::QueuedConnection);
        // The wait releases mutex_, and RunWork cannot fetch the work before that.
        finished_.wait(lock, [this] { return done_; });
    }

private:
    void RunWork()
    {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Moved out so that the work, which may be a long scan, runs without the lock.
            work = std::move(work_);
        }
        work();
        // Under the lock: the caller may destroy this object once it sees done_.
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        finished_.notify_all();
    }

    std::mutex call_;  // one caller at a time
    std::mutex mutex_;
    std::condition_variable finished_;
    std::function<void()> work_;
    bool done_ = true;
};

AdvertScannerThread::AdvertScannerThread() : scanner_(new AdvertScanner), host_(new ScannerHost)
{
    thread_.setObjectName(QStringLiteral("bluetooth"));
    // The timers are the scanner's children and move with it. Its Bluetooth objects are made
    // later, in Start, which runs on that thread.
    scanner_->moveToThread(&thread_);
    host_->moveToThread(&thread_);
    thread_.start();
}

// The order matters: the scanner is deleted while the thread's loop still runs, then the loop
// ends, and the host goes once no call can reach it.
AdvertScannerThread::~AdvertScannerThread()
{
    // Qt Bluetooth's objects must go on the thread they live on.
    host_->Run([this] { delete scanner_; });
    thread_.quit();
    thread_.wait();
    delete host_;
}

BluetoothStatus AdvertScannerThread::Start(std::chrono::milliseconds restartInterval)
{
    BluetoothStatus status;
    host_->Run([&] {
        // Set before Start, so that the first discovery already runs with this interval.
        scanner_->SetRestartInterval(restartInterval);
        status = scanner_->Start();
    });
    return status;
}

// Blocks the caller for the whole scan; another Start or Scan waits behind it.
std::vector<ScannedBeacon> AdvertScannerThread::Scan(std::chrono::milliseconds duration,
                                                     const std::atomic<bool>& interrupt)
{
    std::vector<ScannedBeacon> beacons;
    host_->Run([&] { beacons = scanner_->Scan(duration, interrupt); });
    return beacons;
}

}  // namespace beacon

#include "advert_scanner.moc"
