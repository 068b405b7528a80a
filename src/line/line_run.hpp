// A job's run for the window: the provisioning run on a thread of its own,
// its listener's calls turned into events delivered on the window's thread,
// and the operator's go from a button.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "run.hpp"

namespace beacon {

// One thing a station did, as the window shows it.
struct StationEvent {
    enum Kind {
        Opened,         // message: why not, when it did not open
        Claimed,        // minor, name, resumed
        Step,           // command, index of count
        Listening,      // waiting for the unit's advertisement
        Ended,          // outcome, recorded
        Waiting,        // wait, sameModule: what the operator does next
        LedgerWaiting,  // waiting: the ledger cannot be reached (true) or is back
        ReopenFailed,   // message
        Stopped,        // end, failures
    } kind = Opened;
    Text port;
    int minor = 0;
    Text name;
    bool resumed = false;
    Text command;
    int index = 0;
    int count = 0;
    UnitOutcome outcome;
    bool recorded = true;
    ModuleWait wait = ModuleWait::Enter;
    bool sameModule = false;
    bool waiting = false;
    QString message;
    StationEnd end = StationEnd::Done;
    int failures = 0;
};

// The operator's go, given by a button on the window's thread and taken by
// the station that asks (one at a time).
class ButtonGate : public OperatorGate {
public:
    void Go();
    void Close();
    void Forget() override;
    Answer Wait(int ms) override;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool go_ = false;
    bool closed_ = false;
};

class LineRun : public QObject {
    Q_OBJECT
public:
    LineRun(ProvisionOptions options, Text pc, QObject* parent = nullptr);
    // Stops the run and waits for its end, as the terminal's Ctrl+C does.
    ~LineRun() override;

    // Opens the ledger and the ports and works the stations; Finished comes
    // at the end, Failed first when it could not start.
    void Start();
    // No further unit starts; the units in progress are recorded.
    void Stop();
    // Stops and waits until the run's thread is gone.
    void StopAndWait();
    void Go() { gate_.Go(); }
    bool Running() const { return running_; }

signals:
    // The plan's size and the units of it ok before the run began.
    void Planned(int total, int ok);
    void Event(const beacon::StationEvent& event);
    void Failed(const QString& why);
    void Finished(const beacon::RunSummary& summary);

private:
    void Work();

    const ProvisionOptions options_;
    const Text pc_;
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> running_{false};
    ButtonGate gate_;
    std::thread thread_;
    std::mutex runMutex_;
    ProvisionRun* run_ = nullptr;  // while Run goes on, under runMutex_
};

}  // namespace beacon

Q_DECLARE_METATYPE(beacon::StationEvent)
Q_DECLARE_METATYPE(beacon::RunSummary)
