// What beacon-provision prints while it works: a line (or a JSON object) per
// unit and, on a terminal, a status line per station; safe from several
// threads.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <functional>
#include <map>
#include <mutex>

#include "text.hpp"

namespace beacon {

// The translation context of the program's messages.
struct Provision {
    Q_DECLARE_TR_FUNCTIONS(Provision)
};

// What a unit came to.
struct UnitOutcome {
    Text port;
    int minor = 0;
    Text name;
    Text result;        // "ok", "failed" or "unverified"
    bool kept = false;  // failed: the station keeps the unit (the module may hold it)
    Text command;       // the failing command's keyword or one of marks::
    Text replies;       // every byte the module sent during the unit
    Text reply;         // what came back to the failing command
    bool portLost = false;
    // The advertiser, when seen; unverified: every beacon that advertised the
    // identity, joined by ";", when more than one did.
    Text address;
    int rssi = 0;  // ok: the advertiser's
    double seconds = 0;
    bool Ok() const { return result == "ok"; }
};

class Reporter {
public:
    // outputClosed is called, once, when standard output can take no more
    // (its reader went away).
    Reporter(bool json, bool terminal, std::function<void()> outputClosed);
    void Unit(const UnitOutcome& outcome);
    void Status(const Text& port, const QString& status);
    // The station waits for its ledger, or no longer does: said on any
    // output (a line on standard error, or a JSON object), so that a script
    // can tell waiting from stopped.
    void LedgerWaiting(const Text& port, bool waiting);
    // A message on standard error, clear of the status line.
    void Note(const QString& message);
    void EndStatus();

    int Ok() const;
    int Failed() const;

    // The unit's line as printed.
    static QString UnitLine(const UnitOutcome& outcome);

private:
    void Out(const QString& text);
    void ClearStatus();
    void DrawStatus();

    mutable std::mutex mutex_;
    const bool json_;
    const bool terminal_;
    const std::function<void()> outputClosed_;
    bool closed_ = false;
    std::map<Text, QString> status_;
    bool statusShown_ = false;
    int ok_ = 0;
    int failed_ = 0;
};

}  // namespace beacon
