// The ledger in a PostgreSQL database, shared by the stations of several PCs,
// through Qt SQL's PostgreSQL driver.
//
// Units are rows of their own (free, claimed by a station, ok); every attempt
// is a row that is only ever added. A claim is one transaction, committed
// before the first byte goes to the module; a result the database cannot take
// (server gone, cable pulled) waits in the station's spool file on this PC and
// is written, once and in order, when the database answers again. Claims never
// expire: only Release gives a station's units back.
//
// A station's name is held by one process at a time, for as long as that
// process lives: a session lock while it is connected, and a row naming the
// process (its machine, boot and pid) that outlives an outage. Another process
// takes the name over only once the holder stopped or is known to be gone.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "ledger.hpp"
#include "pg_uri.hpp"

namespace beacon {

class PgSession;

class PgLedger : public Ledger {
public:
    // A station that lost the database is taken for alive this long after it
    // was last seen, or after the server last started when that is later.
    static constexpr std::chrono::minutes kOutageWindow{10};

    // uri: a libpq connection URI without a password (postgresql://user@host:port/db?...,
    // or postgresql:///db?host=/socket/folder). pc names this PC in the
    // attempts. interrupted ends the stations' waits for the database when
    // their StationInfo brings no flag of its own.
    PgLedger(Text uri, Text pc, const std::atomic<bool>* interrupted);
    ~PgLedger() override;
    PgLedger(const PgLedger&) = delete;
    PgLedger& operator=(const PgLedger&) = delete;

    // Connects, creates the tables when they are missing or brings them to
    // this program's version (or refuses a newer one) and adds the plan's
    // missing units.
    LedgerFault Open(const UnitPlan& plan) override;
    // Connects and reads: a database without the ledger's tables is an
    // empty ledger; tables of an earlier version are refused.
    LedgerFault OpenToRead() override;
    // The station connects on the thread of its first call and keeps that
    // connection until it is destroyed. The ledger outlives its stations.
    std::unique_ptr<StationLedger> ForStation(const StationInfo& station) override;
    LedgerFault Progress(int& ok, int& total) override;
    LedgerFault Report(const ReportFilter& filter, std::vector<UnitStatus>& units) override;
    // Refused while the station's process may be alive: it holds the name,
    // runs on this PC, or was seen within the outage window. The station's
    // spool on this PC is written first.
    LedgerFault Release(const Text& station, std::vector<UnitStatus>& freed) override;

    // The spool files of a station on this PC, in the order they are written
    // to the database; the last is where new results go. Named from the
    // ledger's own id (however the URI is written) and the station, in
    // $BEACON_PROVISION_SPOOL_DIR when set, else in the system's folder
    // (/var/spool/beacon-provision, which the package makes for every user)
    // and in $XDG_STATE_HOME/beacon-provision (~/.local/state/...), where
    // earlier versions kept them under a hash of the URI. Known once opened.
    std::vector<Text> SpoolPaths(const Text& station) const;

private:
    friend class PgStation;

    LedgerFault Usable() const;
    // Connects, and checks the database can keep the ledger's texts.
    LedgerFault Reach();
    // The fault of a connection that cannot be made again.
    LedgerFault Unreached() const;
    LedgerFault OpenTransaction();
    LedgerFault AddPlan();
    LedgerFault CheckPlanNames();
    // Registers a station name as running in this process; false when it is.
    bool Enter(const Text& station);
    void Leave(const Text& station);

    const Text uri_;
    const Text pc_;
    const std::atomic<bool>* const interrupted_;
    PgTarget target_;
    UriFault uriFault_;                   // why the URI cannot be used, when it cannot
    std::unique_ptr<PgSession> session_;  // Open, Progress, Report and Release
    UnitPlan plan_;
    int planId_ = -1;
    Text ledgerId_;  // the database's own name for this ledger
    bool opened_ = false;
    bool tables_ = false;  // the ledger's tables exist (a reader finds none in a new database)
    std::mutex mutex_;
    std::set<Text> running_;
};

// The ledger at a PostgreSQL URI, as the program opens it; null in a build
// without the PostgreSQL ledger (the Windows build: its Qt has no Qt SQL).
std::unique_ptr<Ledger> MakePgLedger(Text uri, Text pc, const std::atomic<bool>* interrupted);

}  // namespace beacon
