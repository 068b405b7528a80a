// The terminal's faces of a run: lines for people (with a status line per
// station on a terminal), or JSON objects for programs. Notes and questions
// go to standard error in both, clear of the status line.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <mutex>

#include "run.hpp"

namespace beacon {

// Why the Bluetooth scan cannot run and what to do about it, in this
// program's words, then what the system said when it said something.
QString BluetoothProblem(const BluetoothStatus& status);

// What both faces say alike; safe from several threads.
class ConsoleListener : public RunListener {
public:
    void PortOpened(const Text& port, const OpenResult& result) override;
    void UnitClaimed(const Text& port, const Text& station, const Claim& claim) override;
    void CommandSent(const Text& port, const UnitSpec& unit, const UnitStep& step, int index,
                     int count) override;
    void ReplyReceived(const Text& port, const UnitStep& step, const Text& reply) override;
    void AdvertWaiting(const Text& port, const UnitSpec& unit) override;
    void AdvertHeard(const Text& port, const UnitSpec& unit, AdvertNote note,
                     const std::vector<Text>& addresses) override;
    void ScanStopped(const Text& port, const BluetoothStatus& status) override;
    void WaitingForQuiet(const Text& port) override;
    void WaitingForModule(const Text& port, ModuleWait wait, bool sameModule) override;
    void PortReopenFailed(const Text& port, const OpenResult& result) override;
    void StationEnded(const Text& port, StationEnd end, int failures) override;

    // After the run: the line or object of its summary.
    virtual void Summary(const RunSummary& summary) = 0;

    // A unit's line as printed.
    static QString UnitLine(const UnitOutcome& outcome);

protected:
    // outputClosed is called, once, when standard output can take no more
    // (its reader went away).
    explicit ConsoleListener(std::function<void()> outputClosed);

    // A message on standard error, clear of the status line.
    void Note(const QString& message);
    // On standard output; with the lock held.
    void Out(const QString& text);
    // The station's state for the status line, on a terminal only.
    virtual void Status(const Text& port, const QString& status);
    virtual void ClearStatus() {}
    virtual void DrawStatus() {}

    std::mutex mutex_;

private:
    std::function<void()> outputClosed_;
    bool closed_ = false;
};

// Lines for people: one per unit on standard output, the waits for the
// ledger on standard error, and on a terminal a status line.
class TextListener : public ConsoleListener {
public:
    TextListener(bool terminal, std::function<void()> outputClosed);
    void UnitEnded(const UnitOutcome& outcome, bool recorded) override;
    void LedgerWaiting(const Text& port, bool waiting) override;
    void Summary(const RunSummary& summary) override;
    // Takes the status line away for good (before the summary).
    void EndStatus();

protected:
    void Status(const Text& port, const QString& status) override;
    void ClearStatus() override;
    void DrawStatus() override;

private:
    const bool terminal_;
    std::map<Text, QString> status_;
    bool statusShown_ = false;
};

// One JSON object per line: each unit, each wait for the ledger, the summary.
class JsonListener : public ConsoleListener {
public:
    explicit JsonListener(std::function<void()> outputClosed);
    void UnitEnded(const UnitOutcome& outcome, bool recorded) override;
    void LedgerWaiting(const Text& port, bool waiting) override;
    void Summary(const RunSummary& summary) override;
};

}  // namespace beacon
