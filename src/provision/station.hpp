// One provisioning station: a serial port worked on a thread of its own,
// unit after unit, with minors from the shared ledger.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "file_ledger.hpp"
#include "provision_rules.hpp"

namespace beacon {

class SerialPort;

// The translation context of the program's messages.
struct Provision {
    Q_DECLARE_TR_FUNCTIONS(Provision)
};

// What a unit came to.
struct UnitOutcome {
    int minor = 0;
    Text name;
    bool ok = false;
    Text command;  // the failing command's keyword, or "interrupted"
    Text replies;  // every byte the module sent during the unit
    Text reply;    // what came back to the failing command
    bool portLost = false;
    double seconds = 0;
};

// Prints unit lines (or JSON objects) and, on a terminal, a status line per
// station; safe from several threads.
class Reporter {
public:
    Reporter(bool json, bool terminal);
    void Unit(const Text& port, const UnitOutcome& outcome);
    void Status(const Text& port, const QString& status);
    // A message on standard error, clear of the status line.
    void Note(const QString& message);
    void EndStatus();

    int Ok() const;
    int Failed() const;

private:
    void ClearStatus();
    void DrawStatus();

    mutable std::mutex mutex_;
    const bool json_;
    const bool terminal_;
    std::map<Text, QString> status_;
    bool statusShown_ = false;
    int ok_ = 0;
    int failed_ = 0;
};

// How opening a port went: the serial layer's message, empty when the port is
// open, and what the operator can do about it when the system gave a reason.
struct OpenResult {
    QString message;
    QString advice;
    bool Opened() const { return message.isEmpty(); }
};

// Shared by every station of a run.
struct RunContext {
    const ProvisionOptions& options;
    Ledger& ledger;
    Reporter& reporter;
    const std::atomic<bool>& interrupted;
    std::atomic<int> unitsStarted{0};
};

class Station {
public:
    using Clock = std::chrono::steady_clock;

    // Every method runs on the station's own thread, which runs no event
    // loop of its own: the waits below serve its events.
    Station(Text port, RunContext& run);
    ~Station();

    // Opens the port, or says why it could not.
    OpenResult Open();
    // Works units until the range, the count or the operator ends it.
    void Work();

private:
    bool RunUntil(Clock::time_point deadline, const std::function<bool()>& done);
    // The next unit for this station: from the units file, or the next minor
    // of the range with the name pattern filled in for unit number n.
    std::optional<UnitSpec> TakeUnit(int n);
    UnitOutcome RunUnit(const UnitSpec& unit);
    bool WaitForNext();
    bool WaitForReplug();
    bool WaitForEnter();
    Text DevicePath() const;

    const Text port_;
    RunContext& run_;
    std::unique_ptr<beacon::SerialPort> link_;
    Text received_;
    bool lost_ = false;
};

}  // namespace beacon
