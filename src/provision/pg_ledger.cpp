#include "pg_ledger.hpp"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>
#include <chrono>
#include <thread>

#include "integer_text.hpp"
#include "ledger_spool.hpp"
#include "logging.hpp"
#include "pg_session.hpp"
#include "process_identity.hpp"

namespace beacon {

namespace {

// The tables' layout this program writes; a database of a later layout is
// left alone.
constexpr int kSchemaVersion = 3;

// Advisory lock keys (two int4 keys, a space of their own): the schema's
// creation and each running station, by the hash of its name.
constexpr int kSchemaLock = 0x62656163;   // "beac"
constexpr int kStationLock = 0x6273746e;  // "bstn"

// Rows of a units file per statement when a plan is added.
constexpr int kBatchRows = 500;
// A transaction that meets a deadlock or a serialization failure is tried again.
constexpr int kTries = 3;
// How often a station waiting for its database tries again.
constexpr auto kRetryEvery = std::chrono::seconds(1);
constexpr auto kWaitStep = std::chrono::milliseconds(50);

// The schema of version 1, made in one transaction with the changes of later
// versions. Units: one row per identity, its
// state and who holds it. Plans: each range or units file once, its units
// in plan order (done marks the units recorded ok, so a claim skips them
// by an index). Attempts: every row the CSV ledger would hold, never changed.
const char* const kCreateSchema[] = {
    "CREATE TABLE beacon_provision.meta (key text PRIMARY KEY, value text NOT NULL)",
    "CREATE TABLE beacon_provision.units ("
    " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " uuid text NOT NULL CHECK (uuid ~ '^[0-9a-f]{32}$'),"
    " major integer NOT NULL CHECK (major BETWEEN 0 AND 65535),"
    " minor integer NOT NULL CHECK (minor BETWEEN 0 AND 65535),"
    " name text,"
    " state text NOT NULL DEFAULT 'free' CHECK (state IN ('free', 'claimed', 'ok')),"
    " station text,"
    " claimed_at timestamptz,"
    " finished_at timestamptz,"
    " last_result text,"
    " failed_attempts integer NOT NULL DEFAULT 0 CHECK (failed_attempts >= 0),"
    " address text,"
    " rssi integer CHECK (rssi BETWEEN -255 AND 255),"
    " UNIQUE (uuid, major, minor),"
    " CHECK ((state = 'free') = (station IS NULL)))",
    "CREATE INDEX units_held ON beacon_provision.units (station) WHERE state = 'claimed'",
    "CREATE TABLE beacon_provision.plans ("
    " id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " key text NOT NULL UNIQUE,"
    " size integer NOT NULL CHECK (size >= 0),"
    " complete boolean NOT NULL DEFAULT false,"
    " created_at timestamptz NOT NULL DEFAULT now())",
    "CREATE TABLE beacon_provision.plan_units ("
    " plan_id integer NOT NULL REFERENCES beacon_provision.plans,"
    " pos integer NOT NULL CHECK (pos >= 0),"
    " unit_id bigint NOT NULL REFERENCES beacon_provision.units,"
    " done boolean NOT NULL DEFAULT false,"
    " PRIMARY KEY (plan_id, pos),"
    " UNIQUE (plan_id, unit_id))",
    "CREATE INDEX plan_units_open ON beacon_provision.plan_units (plan_id, pos) WHERE NOT done",
    "CREATE INDEX plan_units_unit ON beacon_provision.plan_units (unit_id)",
    "CREATE TABLE beacon_provision.attempts ("
    " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " attempt_id text NOT NULL,"
    " time timestamptz NOT NULL,"
    " port text NOT NULL,"
    " name text NOT NULL,"
    " uuid text NOT NULL,"
    " major integer NOT NULL,"
    " minor integer NOT NULL,"
    " result text NOT NULL CHECK (result IN ('started', 'ok', 'failed', 'unverified', 'released')),"
    " command text NOT NULL,"
    " replies bytea NOT NULL,"
    " claim text NOT NULL CHECK (claim IN ('', 'kept', 'freed')),"
    " address text NOT NULL,"
    " rssi integer,"
    " station text NOT NULL,"
    " pc text NOT NULL,"
    " written_at timestamptz NOT NULL DEFAULT now())",
    // An attempt starts once and ends once, however often its end is written.
    "CREATE UNIQUE INDEX attempts_once ON beacon_provision.attempts (attempt_id, (result = 'started'))",
    "CREATE INDEX attempts_unit ON beacon_provision.attempts (uuid, major, minor)",
    // What was done stays as it was written, whoever asks.
    "CREATE FUNCTION beacon_provision.attempts_stay() RETURNS trigger LANGUAGE plpgsql AS "
    "$$BEGIN RAISE EXCEPTION 'the attempts of the provisioning ledger are only ever added to'; END$$",
    "CREATE TRIGGER attempts_stay BEFORE UPDATE OR DELETE ON beacon_provision.attempts "
    "FOR EACH ROW EXECUTE FUNCTION beacon_provision.attempts_stay()",
    "CREATE TRIGGER attempts_stay_whole BEFORE TRUNCATE ON beacon_provision.attempts "
    "FOR EACH STATEMENT EXECUTE FUNCTION beacon_provision.attempts_stay()",
};

// Version 2: where a name came from, who holds each station's name, the
// ledger's own id (the spool's key), and one ok attempt per identity. The
// last statement is made with the id of the last attempt of version 1.
const char* const kUpgradeTo2[] = {
    "ALTER TABLE beacon_provision.units ADD COLUMN name_fixed boolean NOT NULL DEFAULT false",
    // A name of a unit a units file's plan holds came from that file.
    "UPDATE beacon_provision.units u SET name_fixed = true WHERE u.last_result IS NOT NULL AND EXISTS ("
    " SELECT FROM beacon_provision.plan_units p JOIN beacon_provision.plans l ON l.id = p.plan_id"
    " WHERE p.unit_id = u.id AND l.key LIKE 'units %')",
    "CREATE TABLE beacon_provision.stations ("
    " name text PRIMARY KEY,"
    " holder text NOT NULL,"
    " pc text NOT NULL,"
    " machine text NOT NULL,"
    " boot text NOT NULL,"
    " pid bigint NOT NULL,"
    " start bigint NOT NULL,"
    " since timestamptz NOT NULL,"
    " seen_at timestamptz NOT NULL,"
    " stopped boolean NOT NULL)",
    "INSERT INTO beacon_provision.meta (key, value) VALUES ('ledger_id', gen_random_uuid()::text)",
};
// Version 3: every change of the attempts is told to those listening on the
// channel beacon_provision (the line's window keeps its counts by it), once a
// statement and when its transaction commits.
const char* const kUpgradeTo3[] = {
    "CREATE FUNCTION beacon_provision.attempts_told() RETURNS trigger LANGUAGE plpgsql AS "
    "$$BEGIN PERFORM pg_notify('beacon_provision', ''); RETURN NULL; END$$",
    "CREATE TRIGGER attempts_told AFTER INSERT ON beacon_provision.attempts "
    "FOR EACH STATEMENT EXECUTE FUNCTION beacon_provision.attempts_told()",
};
// Attempts of an earlier version may hold two oks of one identity; the
// report shows them, and no further one is taken.
constexpr char kOkOnce[] =
    "CREATE UNIQUE INDEX attempts_ok_once ON beacon_provision.attempts (uuid, major, minor) "
    "WHERE result = 'ok' AND id > %1";
constexpr char kLastAttempt[] = "SELECT coalesce(max(id), 0) FROM beacon_provision.attempts";

constexpr char kSchemaExists[] =
    "SELECT to_regclass('beacon_provision.meta') IS NOT NULL, "
    "EXISTS (SELECT FROM pg_namespace WHERE nspname = 'beacon_provision')";
constexpr char kReadVersion[] = "SELECT value FROM beacon_provision.meta WHERE key = 'schema_version'";
constexpr char kWriteVersion[] =
    "INSERT INTO beacon_provision.meta (key, value) VALUES ('schema_version', ?) "
    "ON CONFLICT (key) DO UPDATE SET value = excluded.value";
constexpr char kReadLedgerId[] = "SELECT value FROM beacon_provision.meta WHERE key = 'ledger_id'";
constexpr char kSchemaLockSql[] = "SELECT pg_advisory_xact_lock(?::int, 0)";

constexpr char kAddPlan[] =
    "INSERT INTO beacon_provision.plans (key, size) VALUES (?, ?) ON CONFLICT (key) DO NOTHING";
constexpr char kFindPlan[] = "SELECT id, complete FROM beacon_provision.plans WHERE key = ?";
constexpr char kPlanComplete[] = "UPDATE beacon_provision.plans SET complete = true WHERE id = ?";
constexpr char kAddRangeUnits[] =
    "INSERT INTO beacon_provision.units (uuid, major, minor) SELECT ?::text, ?::int, g FROM "
    "generate_series(?::int, ?::int) g "
    "ON CONFLICT (uuid, major, minor) DO NOTHING";
constexpr char kAddRangePlanUnits[] =
    "INSERT INTO beacon_provision.plan_units (plan_id, pos, unit_id, done) "
    "SELECT ?::int, u.minor - ?::int, u.id, u.state = 'ok' FROM beacon_provision.units u "
    "WHERE u.uuid = ?::text AND u.major = ?::int AND u.minor BETWEEN ?::int AND ?::int ON CONFLICT DO "
    "NOTHING";

// The columns of a unit as a report shows it: the stations that recorded an
// ok unit on a module (its first ok, then any further ok or duplicate),
// whether a claim named it, and whether a units file did.
#define BEACON_UNIT_COLUMNS                                                                               \
    "u.uuid, u.major, u.minor, coalesce(u.name, ''), u.state, coalesce(u.station, ''),"                   \
    " coalesce(to_char((CASE WHEN u.state = 'ok' THEN u.finished_at ELSE u.claimed_at END) AT TIME ZONE " \
    "'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), ''),"                                                   \
    " coalesce(u.last_result, ''), u.failed_attempts, coalesce(u.address, ''), u.rssi,"                   \
    " u.last_result IS NOT NULL, u.name_fixed,"                                                           \
    " CASE WHEN u.state = 'ok' THEN (SELECT array_agg(a.station ORDER BY a.id) FROM "                     \
    "  beacon_provision.attempts a WHERE a.uuid = u.uuid AND a.major = u.major AND a.minor = u.minor"     \
    "  AND (a.result = 'ok' OR a.command = 'duplicate')) END "

// The units of the plan a claim has named, for the plan's names to be checked.
constexpr char kPlanNamed[] = "SELECT " BEACON_UNIT_COLUMNS
                              "FROM beacon_provision.plan_units p "
                              "JOIN beacon_provision.units u ON u.id = p.unit_id "
                              "WHERE p.plan_id = ? AND u.last_result IS NOT NULL AND (? OR u.name_fixed)";

// This station's unfinished unit of the plan, the lowest in plan order.
// Units are locked FOR NO KEY UPDATE, the lock of an update that leaves the
// key alone: it does not wait for, nor skip, a unit that another process's
// new plan is only referring to.
constexpr char kResume[] =
    "SELECT u.id, p.pos, coalesce(u.name, ''), coalesce(u.last_result, ''), u.name_fixed "
    "FROM beacon_provision.units u "
    "JOIN beacon_provision.plan_units p ON p.unit_id = u.id AND p.plan_id = ? "
    "WHERE u.state = 'claimed' AND u.station = ? ORDER BY p.pos LIMIT 1 FOR NO KEY UPDATE OF u";
// The lowest free unit of the plan that no other claim is taking right now.
constexpr char kPick[] =
    "SELECT u.id, p.pos, u.name_fixed, coalesce(u.name, '') FROM beacon_provision.plan_units p "
    "JOIN beacon_provision.units u ON u.id = p.unit_id "
    "WHERE p.plan_id = ? AND NOT p.done AND u.state = 'free' ORDER BY p.pos LIMIT 1 "
    "FOR NO KEY UPDATE OF u SKIP LOCKED";
// Claims it and adds its started attempt; a units file's name is marked as such.
constexpr char kMark[] =
    "WITH u AS (UPDATE beacon_provision.units SET state = 'claimed', station = ?, name = ?, "
    " claimed_at = ?::timestamptz, last_result = 'started', name_fixed = ? WHERE id = ? "
    " RETURNING uuid, major, minor, name, station, claimed_at) "
    "INSERT INTO beacon_provision.attempts "
    " (attempt_id, time, port, name, uuid, major, minor, result, command, replies, claim, address, station, "
    "pc) "
    "SELECT ?::text, u.claimed_at, ?::text, u.name, u.uuid, u.major, u.minor, 'started', ?::text, '', '', '',"
    " u.station, ?::text FROM u";

// How a unit ended, in one statement. The unit is locked first; an ok for
// a unit recorded ok already is recorded as a kept failure, a duplicate.
// The attempt is added unless it is there already (then nothing else
// changes), and the unit moves as the book's rule says: an ok unit stays ok;
// ok marks it ok; failed and kept, or unverified, leaves it claimed by the
// station; failed frees it. A unit that another station holds meanwhile
// (freed by a release while this station could not reach the database, and
// claimed again) is left to that station unless this one says ok. Gives
// whether the end was recorded as a duplicate, and who recorded the unit ok.
constexpr char kFinish[] =
    "WITH v AS (SELECT ?::text AS attempt_id, ?::timestamptz AS time, ?::text AS port, ?::text AS name,"
    "  lower(?::text) AS uuid, ?::int AS major, ?::int AS minor, ?::text AS result, ?::text AS command,"
    "  ?::bytea AS replies, ?::text AS claim, ?::text AS address, ?::int AS rssi, ?::text AS station,"
    "  ?::text AS pc),"
    " cur AS (SELECT u.id, u.state, u.station, u.finished_at FROM beacon_provision.units u, v"
    "  WHERE u.uuid = v.uuid AND u.major = v.major AND u.minor = v.minor FOR NO KEY UPDATE OF u),"
    " w AS (SELECT v.*, v.result = 'ok' AND cur.state = 'ok' AS duplicate FROM v, cur),"
    " e AS (SELECT attempt_id, time, port, name, uuid, major, minor,"
    "  CASE WHEN duplicate THEN 'failed' ELSE result END AS result,"
    "  CASE WHEN duplicate THEN 'duplicate' ELSE command END AS command, replies,"
    "  CASE WHEN duplicate THEN 'kept' ELSE claim END AS claim, address, rssi, station, pc FROM w),"
    " a AS (INSERT INTO beacon_provision.attempts"
    "  (attempt_id, time, port, name, uuid, major, minor, result, command, replies, claim, address, rssi,"
    "   station, pc)"
    "  SELECT * FROM e ON CONFLICT (attempt_id, (result = 'started')) DO NOTHING RETURNING command),"
    " m AS (SELECT cur.id, cur.state,"
    "  cur.state <> 'ok' AND (e.result = 'ok' OR cur.state = 'free' OR cur.station = e.station) AS moves,"
    "  CASE WHEN e.result = 'ok' THEN 'ok'"
    "   WHEN e.result = 'unverified' OR e.claim = 'kept' THEN 'claimed' ELSE 'free' END AS next"
    "  FROM cur, e WHERE EXISTS (SELECT FROM a)),"
    " moved AS (UPDATE beacon_provision.units u SET"
    "  failed_attempts = u.failed_attempts + (e.result = 'failed')::int,"
    "  state = CASE WHEN m.moves THEN m.next ELSE u.state END,"
    "  station = CASE WHEN NOT m.moves THEN u.station WHEN m.next = 'free' THEN NULL ELSE e.station END,"
    "  claimed_at = CASE WHEN NOT m.moves THEN u.claimed_at WHEN m.next = 'free' THEN NULL"
    "   WHEN m.next = 'claimed' AND m.state <> 'claimed' THEN e.time ELSE u.claimed_at END,"
    "  finished_at = CASE WHEN m.moves AND m.next = 'ok' THEN e.time ELSE u.finished_at END,"
    "  address = CASE WHEN m.moves AND m.next = 'ok' THEN nullif(e.address, '') ELSE u.address END,"
    "  rssi = CASE WHEN m.moves AND m.next = 'ok' THEN e.rssi ELSE u.rssi END,"
    "  last_result = CASE WHEN m.moves THEN e.result ELSE u.last_result END"
    "  FROM m, e WHERE u.id = m.id RETURNING u.id, u.state),"
    " done AS (UPDATE beacon_provision.plan_units SET done = true"
    "  WHERE unit_id IN (SELECT id FROM moved WHERE state = 'ok') AND NOT done)"
    "SELECT coalesce((SELECT command FROM a), '') = 'duplicate', coalesce(cur.station, ''),"
    " coalesce(to_char(cur.finished_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), '') FROM "
    "cur";

constexpr char kLockStation[] = "SELECT pg_try_advisory_lock(?::int, hashtext(?::text))";
constexpr char kUnlockStation[] = "SELECT pg_advisory_unlock(?::int, hashtext(?::text))";

// Who holds a station's name, and whether it was seen within the outage
// window (counted from the server's start when that came later).
constexpr char kReadHolder[] =
    "SELECT holder, pc, machine, boot, pid, start, stopped,"
    " to_char(seen_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'),"
    " greatest(seen_at, pg_postmaster_start_time()) > now() - make_interval(mins => ?::int) "
    "FROM beacon_provision.stations WHERE name = ? FOR UPDATE";
constexpr char kTakeHold[] =
    "INSERT INTO beacon_provision.stations (name, holder, pc, machine, boot, pid, start, since, seen_at, "
    "stopped)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, now(), now(), false) ON CONFLICT (name) DO UPDATE SET"
    " holder = excluded.holder, pc = excluded.pc, machine = excluded.machine, boot = excluded.boot,"
    " pid = excluded.pid, start = excluded.start, since = now(), seen_at = now(), stopped = false";
constexpr char kTouchHold[] =
    "UPDATE beacon_provision.stations SET seen_at = now() WHERE name = ? AND holder = ? AND NOT stopped";
constexpr char kEndHold[] =
    "UPDATE beacon_provision.stations SET stopped = true, seen_at = now() WHERE name = ? AND holder = ?";
// A released name is anyone's: no machine is left to ask.
constexpr char kFreeHold[] =
    "UPDATE beacon_provision.stations SET stopped = true, machine = '' WHERE name = ?";

constexpr char kProgress[] =
    "SELECT count(*) FROM beacon_provision.plan_units p JOIN beacon_provision.units u ON u.id = p.unit_id "
    "WHERE p.plan_id = ? AND u.state = 'ok'";

constexpr char kReport[] = "SELECT " BEACON_UNIT_COLUMNS
                           "FROM beacon_provision.units u WHERE (? = '' OR u.uuid = lower(?)) "
                           "AND (?::int IS NULL OR u.major = ?) ORDER BY u.uuid, u.major, u.minor";
constexpr char kHeld[] = "SELECT " BEACON_UNIT_COLUMNS
                         "FROM beacon_provision.units u WHERE u.state = 'claimed' AND u.station = ? "
                         "ORDER BY u.uuid, u.major, u.minor FOR NO KEY UPDATE OF u";
#undef BEACON_UNIT_COLUMNS
constexpr char kRelease[] =
    "WITH r AS (UPDATE beacon_provision.units SET state = 'free', station = NULL, claimed_at = NULL,"
    "  last_result = 'released' WHERE state = 'claimed' AND station = ? RETURNING uuid, major, minor, name) "
    "INSERT INTO beacon_provision.attempts "
    " (attempt_id, time, port, name, uuid, major, minor, result, command, replies, claim, address, station, "
    "pc) "
    "SELECT gen_random_uuid()::text, ?::timestamptz, '', coalesce(r.name, ''), r.uuid, r.major, r.minor,"
    " 'released', '', '', '', '', ?::text, ?::text FROM r";

// The folder the package makes for every user's spools (sticky, like /tmp).
constexpr char kSystemSpoolDir[] = "/var/spool/beacon-provision";

Text Now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

Text NewAttemptId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// Names a plan in the database: the same range, or the same units file,
// is the same plan for every process.
Text PlanKey(const UnitPlan& plan)
{
    if (!plan.NamesFixed()) {
        const UnitSpec first = plan.At(0);
        const UnitSpec last = plan.At(plan.Size() - 1);
        return "range " + IbeaconUuidKey(first.uuid) + " " + DecimalText(first.major) + " " +
               DecimalText(first.minor) + "-" + DecimalText(last.minor);
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (std::size_t i = 0; i < plan.Size(); ++i) {
        const UnitSpec unit = plan.At(i);
        const Text line = IbeaconUuidKey(unit.uuid) + " " + DecimalText(unit.major) + " " +
                          DecimalText(unit.minor) + " " +
                          DecimalText(static_cast<std::int32_t>(unit.name.size())) + " " + unit.name + "\n";
        hash.addData(QByteArrayView(line.data(), static_cast<qsizetype>(line.size())));
    }
    return "units " + hash.result().toHex().toStdString();
}

// One unit row of kReport, kHeld or kPlanNamed.
UnitStatus StatusFrom(const QSqlQuery& query)
{
    UnitStatus status;
    status.unit.uuid = TextOf(query.value(0));
    status.unit.major = query.value(1).toInt();
    status.unit.minor = query.value(2).toInt();
    status.unit.name = TextOf(query.value(3));
    const Text state = TextOf(query.value(4));
    status.state = state == "ok" ? UnitState::Ok : state == "claimed" ? UnitState::Claimed : UnitState::Free;
    status.station = TextOf(query.value(5));
    status.since = TextOf(query.value(6));
    status.lastResult = TextOf(query.value(7));
    status.failedAttempts = query.value(8).toInt();
    status.address = TextOf(query.value(9));
    if (!query.isNull(10)) status.rssi = query.value(10).toInt();
    status.named = query.value(11).toBool();
    status.nameFixed = query.value(12).toBool();
    // An array of texts comes as "{a,b}", quoted where needed.
    if (!query.isNull(13)) {
        const QString holders = query.value(13).toString();
        QStringList stations;
        QString current;
        bool quoted = false;
        for (int i = 1; i + 1 < holders.size(); ++i) {
            const QChar c = holders[i];
            if (quoted && c == QLatin1Char('\\') && i + 2 < holders.size()) {
                current += holders[++i];
            } else if (c == QLatin1Char('"')) {
                quoted = !quoted;
            } else if (c == QLatin1Char(',') && !quoted) {
                stations << current;
                current.clear();
            } else {
                current += c;
            }
        }
        stations << current;
        for (int i = 1; i < stations.size(); ++i) status.duplicates.push_back(stations[i].toStdString());
    }
    return status;
}

// Writes one ended attempt (kFinish); idempotent by its attempt id.
enum class Written { Yes, Duplicate, No };
Written WriteEnd(PgSession& session, const LedgerSpool::Entry& entry, UnitStatus* okBefore = nullptr)
{
    const LedgerRow& row = entry.row;
    const QVariantList values{BindText(entry.attemptId),
                              BindText(row.time),
                              BindText(row.port),
                              BindText(row.name),
                              BindText(row.uuid),
                              row.major,
                              row.minor,
                              BindText(row.result),
                              BindText(row.command),
                              BindBytes(row.replies),
                              BindText(row.claim),
                              BindText(row.address),
                              BindInt(row.rssi),
                              BindText(row.station),
                              BindText(row.pc)};
    // Another station's ok committed between the lock and the insert meets
    // the one-ok index: tried again, it sees that ok and records a duplicate.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QSqlQuery* done = session.Run(kFinish, values);
        if (done == nullptr) {
            if (session.SqlState() == "23505" && attempt == 0) continue;
            return Written::No;
        }
        if (!done->next() || !done->value(0).toBool()) return Written::Yes;
        if (okBefore != nullptr) {
            okBefore->unit = UnitSpec{row.name, row.uuid, row.major, row.minor};
            okBefore->station = TextOf(done->value(1));
            okBefore->since = TextOf(done->value(2));
        }
        return Written::Duplicate;
    }
    return Written::No;
}

LedgerFault DatabaseFault(const PgSession& session, LedgerFault::Step step)
{
    LedgerFault fault{LedgerFault::Unusable, LedgerFault::Database};
    fault.step = step;
    fault.detail = session.Error();
    if (!session.SqlState().empty()) fault.other = session.SqlState();
    // The server said nothing: the statement ran past its limit.
    if (session.TimedOut()) fault.number = session.Limit().count();
    return fault;
}

LedgerFault StationFault(LedgerFault::Kind kind, LedgerFault::Reason reason, const Text& station)
{
    LedgerFault fault{kind, reason};
    fault.station = station;
    return fault;
}

// A row's texts the database must keep as they are.
bool RowStorable(const LedgerRow& row)
{
    for (const Text* text : {&row.name, &row.port, &row.command, &row.station, &row.pc, &row.address}) {
        if (!StorableText(*text)) return false;
    }
    return true;
}

// Whether the ledger's tables (and its schema) are there, and their version;
// a fault for tables of a later layout, or without one.
LedgerFault FindTables(PgSession& db, bool& tables, bool& schema, int& version)
{
    QSqlQuery* exists = db.Run(kSchemaExists);
    if (exists == nullptr || !exists->next()) return DatabaseFault(db, LedgerFault::ReadTables);
    tables = exists->value(0).toBool();
    schema = exists->value(1).toBool();
    version = 0;
    if (!tables) return {};
    QSqlQuery* found = db.Run(kReadVersion);
    if (found == nullptr) return DatabaseFault(db, LedgerFault::ReadTables);
    version = found->next() ? found->value(0).toInt() : 0;
    if (version > kSchemaVersion) {
        LedgerFault fault{LedgerFault::Conflict, LedgerFault::NewerTables};
        fault.number = version;
        return fault;
    }
    if (version < 1) return {LedgerFault::Damaged, LedgerFault::NoVersion};
    return {};
}

LedgerFault OlderTables(int version)
{
    LedgerFault fault{LedgerFault::Conflict, LedgerFault::OlderTables};
    fault.number = version;
    return fault;
}

// Waits for the retry; true when the operator ended the wait.
bool Pause(const std::atomic<bool>* interrupted)
{
    const auto until = std::chrono::steady_clock::now() + kRetryEvery;
    while (std::chrono::steady_clock::now() < until) {
        if (interrupted != nullptr && *interrupted) return true;
        std::this_thread::sleep_for(kWaitStep);
    }
    return interrupted != nullptr && *interrupted;
}

// The process a station's row names, and what it said of itself.
struct Holder {
    Text token;
    Text pc;
    ProcessIdentity process;
    bool stopped = false;
    Text seen;
    bool recent = false;  // seen within the outage window
};

Holder HolderFrom(const QSqlQuery& row)
{
    Holder holder;
    holder.token = TextOf(row.value(0));
    holder.pc = TextOf(row.value(1));
    holder.process.machine = TextOf(row.value(2));
    holder.process.boot = TextOf(row.value(3));
    holder.process.pid = row.value(4).toLongLong();
    holder.process.start = row.value(5).toULongLong();
    holder.stopped = row.value(6).toBool();
    holder.seen = TextOf(row.value(7));
    holder.recent = row.value(8).toBool();
    return holder;
}

// The holders of stations that live in this process: a holder of this
// process whose station object is gone left without saying so.
std::mutex liveMutex;
std::set<Text> liveHolders;

ProcessState StateOfHolder(const Holder& holder)
{
    const ProcessState state = StateOf(holder.process);
    if (state != ProcessState::Alive || holder.process.pid != ThisProcess().pid) return state;
    std::lock_guard<std::mutex> lock(liveMutex);
    return liveHolders.count(holder.token) > 0 ? ProcessState::Alive : ProcessState::Gone;
}

// The fault of a station whose holder runs, or may, on another PC.
LedgerFault RunsAway(LedgerFault::Reason reason, const Text& station, const Holder& holder)
{
    LedgerFault fault = StationFault(LedgerFault::Locked, reason, station);
    fault.number = holder.process.pid;
    fault.other = holder.pc;
    fault.detail = holder.seen;
    return fault;
}

}  // namespace

// A station of a real run: its own connection, its spools, its hold on the name.
class PgStation : public StationLedger {
public:
    PgStation(PgLedger& ledger, StationInfo info);
    ~PgStation() override;
    LedgerFault ClaimNext(int n, std::optional<Claim>& claim) override;
    LedgerFault Finish(const Claim& claim, const UnitEnd& end) override;

private:
    enum class Step { Done, Lost, Failed };
    Step TryClaim(int n, std::optional<Claim>& claim, LedgerFault& fault);
    Step Hold(LedgerFault& fault);
    LedgerFault TakeOver(const Holder& holder) const;
    Step Take(int n, std::optional<Claim>& claim, LedgerFault& fault);
    Step Failure(LedgerFault::Step step, LedgerFault& fault);
    bool SpoolPending();
    // Writes what waits in the spools, in order; the first fault stops it.
    LedgerFault DrainSpools(bool& lost);

    PgLedger& ledger_;
    const StationInfo info_;
    const std::atomic<bool>* const interrupted_;
    const Text holder_;  // this process's hold on the name
    PgSession session_;
    std::vector<std::unique_ptr<LedgerSpool>> spools_;  // the last takes new results
    bool entered_ = false;                              // registered as running in this process
    bool locked_ = false;                               // holds the station's lock on the current connection
    bool held_ = false;                                 // has held the name in this process
    // The station may hold a unit of the plan: a claim resumes first.
    bool mayHold_ = true;
    std::vector<UnitStatus> duplicates_;  // found while writing the spools
};

namespace {

LedgerFault CheckEnd(const UnitEnd& end)
{
    if (end.result != results::kOk && end.result != results::kFailed && end.result != results::kUnverified) {
        LedgerFault fault{LedgerFault::Unusable, LedgerFault::BadEnd};
        fault.other = end.result;
        return fault;
    }
    return {};
}

LedgerFault DuplicatesFault(const std::vector<UnitStatus>& duplicates)
{
    LedgerFault fault{LedgerFault::Duplicate, LedgerFault::Duplicated};
    fault.units = duplicates;
    return fault;
}

}  // namespace

PgLedger::PgLedger(Text uri, Text pc, const std::atomic<bool>* interrupted)
    : uri_(std::move(uri)), pc_(std::move(pc)), interrupted_(interrupted)
{
    ParsePgUri(uri_, target_, uriFault_);
    // Opening may add a long units file and wait for another process's
    // schema change: longer than a station's claim.
    session_ = std::make_unique<PgSession>(target_, interrupted_, std::chrono::seconds(60));
}

PgLedger::~PgLedger() = default;

LedgerFault PgLedger::Usable() const
{
    if (uriFault_.reason != UriFault::NoFault) {
        LedgerFault fault{LedgerFault::Unusable, LedgerFault::BadUri};
        fault.number = uriFault_.reason;
        fault.detail = uriFault_.detail;
        return fault;
    }
    if (QCoreApplication::instance() == nullptr) return {LedgerFault::Unusable, LedgerFault::NoApplication};
    return {};
}

LedgerFault PgLedger::Unreached() const
{
    LedgerFault fault{LedgerFault::Unusable, LedgerFault::CannotConnect};
    fault.path = uri_;
    fault.detail = session_->Error();
    return fault;
}

std::vector<Text> PgLedger::SpoolPaths(const Text& station) const
{
    const auto named = [&station](const QString& dir, const Text& key) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        const Text text = key + "\n" + station;
        hash.addData(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
        return (dir + QLatin1String("/spool-") + QString::fromLatin1(hash.result().toHex().left(24)) +
                QLatin1String(".csv"))
            .toStdString();
    };
    const QString chosen = qEnvironmentVariable("BEACON_PROVISION_SPOOL_DIR");
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty()) state = QDir::homePath() + QLatin1String("/.local/state");
    const QString own = chosen.isEmpty() ? state + QLatin1String("/beacon-provision") : chosen;
    const QFileInfo system{QLatin1String(kSystemSpoolDir)};
    // Earlier versions named the spool from the URI (which holds no password).
    std::vector<Text> paths{named(own, uri_)};
    if (!chosen.isEmpty() || !system.isDir()) {
        paths.push_back(named(own, ledgerId_));
    } else if (system.isWritable()) {
        paths.push_back(named(own, ledgerId_));
        paths.push_back(named(system.filePath(), ledgerId_));
    } else {
        paths.push_back(named(system.filePath(), ledgerId_));
        paths.push_back(named(own, ledgerId_));
    }
    return paths;
}

bool PgLedger::Enter(const Text& station)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_.insert(station).second;
}

void PgLedger::Leave(const Text& station)
{
    std::lock_guard<std::mutex> lock(mutex_);
    running_.erase(station);
}

LedgerFault PgLedger::Reach()
{
    if (const LedgerFault fault = Usable()) return fault;
    opened_ = false;
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return {LedgerFault::Unusable, LedgerFault::NoDriver};
    if (!session_->Connect()) {
        LedgerFault fault{LedgerFault::Unusable, LedgerFault::CannotConnect};
        fault.path = uri_;
        fault.detail = session_->Error();
        return fault;
    }
    QSqlQuery* encoding = session_->Run("SELECT current_setting('server_encoding')");
    if (encoding == nullptr || !encoding->next()) return DatabaseFault(*session_, LedgerFault::ReadTables);
    const Text serverEncoding = TextOf(encoding->value(0));
    if (serverEncoding != "UTF8" && serverEncoding != "SQL_ASCII") {
        LedgerFault fault{LedgerFault::Unusable, LedgerFault::Encoding};
        fault.other = serverEncoding;
        return fault;
    }
    return {};
}

LedgerFault PgLedger::Open(const UnitPlan& plan)
{
    plan_ = plan;
    LedgerFault notUtf8{LedgerFault::Unusable, LedgerFault::NotUtf8};
    if (plan_.NamesFixed()) {
        for (std::size_t i = 0; i < plan_.Size(); ++i) {
            notUtf8.number = static_cast<std::int64_t>(i + 1);
            if (!StorableText(plan_.At(i).name)) return notUtf8;
        }
    } else if (plan_.Size() > 0 && !StorableText(plan_.NameFor(plan_.At(0), 1))) {
        notUtf8.number = 0;
        return notUtf8;
    }
    if (const LedgerFault fault = Reach()) return fault;
    LedgerFault fault;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        fault = OpenTransaction();
        if (!fault || !session_->Transient()) break;
    }
    if (fault) return fault;
    QSqlQuery* id = session_->Run(kReadLedgerId);
    if (id == nullptr || !id->next()) return DatabaseFault(*session_, LedgerFault::ReadTables);
    ledgerId_ = TextOf(id->value(0));
    opened_ = true;
    tables_ = true;
    return {};
}

LedgerFault PgLedger::OpenToRead()
{
    plan_ = UnitPlan();
    planId_ = -1;
    if (const LedgerFault fault = Reach()) return fault;
    bool tables = false;
    bool schema = false;
    int version = 0;
    if (const LedgerFault fault = FindTables(*session_, tables, schema, version)) return fault;
    if (tables && version < kSchemaVersion) return OlderTables(version);
    tables_ = tables;
    opened_ = true;
    return {};
}

LedgerFault PgLedger::OpenTransaction()
{
    PgSession& db = *session_;
    const auto fail = [&db](LedgerFault::Step step) {
        LedgerFault fault = DatabaseFault(db, step);
        if (db.SqlState() == "55P03") {
            fault = {LedgerFault::Locked, LedgerFault::TablesLocked};
            fault.number = 30;
        }
        db.Rollback();
        return fault;
    };
    if (!db.Begin() || !db.Exec("SET LOCAL lock_timeout = '30s'")) return fail(LedgerFault::MakeTables);
    // Processes starting at once create the schema one after the other.
    if (db.Run(kSchemaLockSql, {kSchemaLock}) == nullptr) return fail(LedgerFault::MakeTables);
    bool tables = false;
    bool schema = false;
    int version = 0;
    if (const LedgerFault fault = FindTables(db, tables, schema, version)) {
        db.Rollback();
        return fault;
    }
    if (!tables) {
        // An administrator may have made the schema for the program's role.
        if (!schema && !db.Exec("CREATE SCHEMA beacon_provision")) return fail(LedgerFault::MakeTables);
        for (const char* statement : kCreateSchema) {
            if (!db.Exec(statement)) return fail(LedgerFault::MakeTables);
        }
        version = 1;
    }
    if (version < 2) {
        for (const char* statement : kUpgradeTo2) {
            if (!db.Exec(statement)) {
                if (db.SqlState() != "42501" || !tables) return fail(LedgerFault::MakeTables);
                db.Rollback();
                return OlderTables(version);
            }
        }
        QSqlQuery* last = db.Run(kLastAttempt);
        if (last == nullptr || !last->next()) return fail(LedgerFault::MakeTables);
        const QByteArray index = QString::fromLatin1(kOkOnce).arg(last->value(0).toLongLong()).toUtf8();
        if (!db.Exec(index.constData())) return fail(LedgerFault::MakeTables);
    }
    if (version < 3) {
        for (const char* statement : kUpgradeTo3) {
            if (!db.Exec(statement)) {
                if (db.SqlState() != "42501" || !tables) return fail(LedgerFault::MakeTables);
                db.Rollback();
                return OlderTables(version);
            }
        }
        if (db.Run(kWriteVersion, {QString::number(kSchemaVersion)}) == nullptr)
            return fail(LedgerFault::MakeTables);
    }
    if (plan_.Size() > 0) {
        LedgerFault fault = AddPlan();
        if (!fault) fault = CheckPlanNames();
        if (fault) {
            db.Rollback();
            return fault;
        }
    }
    if (!db.Commit()) return fail(LedgerFault::AddPlan);
    return {};
}

LedgerFault PgLedger::AddPlan()
{
    PgSession& db = *session_;
    const Text key = PlanKey(plan_);
    const int size = static_cast<int>(plan_.Size());
    if (db.Run(kAddPlan, {BindText(key), size}) == nullptr) return DatabaseFault(db, LedgerFault::AddPlan);
    QSqlQuery* found = db.Run(kFindPlan, {BindText(key)});
    if (found == nullptr || !found->next()) return DatabaseFault(db, LedgerFault::AddPlan);
    planId_ = found->value(0).toInt();
    const bool complete = found->value(1).toBool();
    if (complete) return {};
    if (!plan_.NamesFixed()) {
        const UnitSpec first = plan_.At(0);
        const int last = plan_.At(plan_.Size() - 1).minor;
        const QVariant uuid = BindText(IbeaconUuidKey(first.uuid));
        if (db.Run(kAddRangeUnits, {uuid, first.major, first.minor, last}) == nullptr ||
            db.Run(kAddRangePlanUnits, {planId_, first.minor, uuid, first.major, first.minor, last}) ==
                nullptr)
            return DatabaseFault(db, LedgerFault::AddPlan);
    } else {
        for (std::size_t start = 0; start < plan_.Size(); start += kBatchRows) {
            const std::size_t end = std::min(plan_.Size(), start + kBatchRows);
            QVariantList units;
            QVariantList places{planId_};
            QStringList unitRows;
            QStringList placeRows;
            for (std::size_t i = start; i < end; ++i) {
                const UnitSpec unit = plan_.At(i);
                const QVariant uuid = BindText(IbeaconUuidKey(unit.uuid));
                units << uuid << unit.major << unit.minor << BindText(unit.name);
                places << uuid << unit.major << unit.minor << static_cast<int>(i);
                unitRows << QStringLiteral("(?, ?, ?, ?)");
                placeRows << QStringLiteral("(?::text, ?::int, ?::int, ?::int)");
            }
            const QString addUnits =
                QStringLiteral("INSERT INTO beacon_provision.units (uuid, major, minor, name) VALUES ") +
                unitRows.join(QLatin1String(", ")) +
                QStringLiteral(" ON CONFLICT (uuid, major, minor) DO NOTHING");
            const QString addPlaces =
                QStringLiteral(
                    "INSERT INTO beacon_provision.plan_units (plan_id, pos, unit_id, done) "
                    "SELECT ?::int, v.pos, u.id, u.state = 'ok' FROM (VALUES ") +
                placeRows.join(QLatin1String(", ")) +
                QStringLiteral(
                    ") AS v (uuid, major, minor, pos) JOIN beacon_provision.units u "
                    "ON u.uuid = v.uuid AND u.major = v.major AND u.minor = v.minor "
                    "ON CONFLICT DO NOTHING");
            if (db.RunOnce(addUnits, units) == nullptr || db.RunOnce(addPlaces, places) == nullptr)
                return DatabaseFault(db, LedgerFault::AddPlan);
        }
    }
    if (db.Run(kPlanComplete, {planId_}) == nullptr) return DatabaseFault(db, LedgerFault::AddPlan);
    // Fresh statistics, so that a claim walks the plan's index from its
    // lowest free unit rather than sorting the whole plan (a role that
    // does not own the tables is skipped with a warning: the server's
    // own autovacuum then catches up within a minute or so).
    if (!db.Exec("ANALYZE beacon_provision.units, beacon_provision.plan_units"))
        return DatabaseFault(db, LedgerFault::AddPlan);
    return {};
}

LedgerFault PgLedger::CheckPlanNames()
{
    // The names claims recorded: a units file must keep them all, a range
    // those of a units file.
    PgSession& db = *session_;
    QSqlQuery* named = db.Run(kPlanNamed, {planId_, plan_.NamesFixed()});
    if (named == nullptr) return DatabaseFault(db, LedgerFault::ReadNames);
    while (named->next()) {
        const UnitStatus stored = StatusFrom(*named);
        if (PlanRenames(plan_, stored)) return RenameFault(plan_, stored);
    }
    return {};
}

std::unique_ptr<StationLedger> PgLedger::ForStation(const StationInfo& station)
{
    return std::make_unique<PgStation>(*this, station);
}

LedgerFault PgLedger::Progress(int& ok, int& total)
{
    ok = 0;
    total = static_cast<int>(plan_.Size());
    if (!opened_) return {LedgerFault::Unusable, LedgerFault::NotOpen};
    if (planId_ < 0) return {};
    // A connection the database dropped meanwhile (an outage) is made again once.
    for (int attempt = 0;; ++attempt) {
        if (!session_->Connect()) return Unreached();
        QSqlQuery* count = session_->Run(kProgress, {planId_});
        if (count != nullptr && count->next()) {
            ok = count->value(0).toInt();
            return {};
        }
        if (attempt > 0 || !session_->Lost()) return DatabaseFault(*session_, LedgerFault::CountUnits);
    }
}

LedgerFault PgLedger::Report(const ReportFilter& filter, std::vector<UnitStatus>& units)
{
    units.clear();
    if (!opened_) return {LedgerFault::Unusable, LedgerFault::NotOpen};
    if (!tables_) return {};  // a database the program has not written yet
    // Written with or without dashes, in either case.
    const Text wanted = IbeaconUuidArgument(filter.uuid);
    const QVariant uuid = BindText(IbeaconUuidKey(wanted.empty() ? filter.uuid : wanted));
    const QVariant major = BindInt(filter.major);
    // A connection the database dropped meanwhile (an outage) is made again once.
    for (int attempt = 0;; ++attempt) {
        if (!session_->Connect()) return Unreached();
        QSqlQuery* rows = session_->Run(kReport, {uuid, uuid, major, major});
        if (rows != nullptr) {
            while (rows->next()) units.push_back(StatusFrom(*rows));
            return {};
        }
        if (attempt > 0 || !session_->Lost()) return DatabaseFault(*session_, LedgerFault::ReadUnits);
    }
}

LedgerFault PgLedger::Release(const Text& station, std::vector<UnitStatus>& freed)
{
    freed.clear();
    if (!opened_) return {LedgerFault::Unusable, LedgerFault::NotOpen};
    if (!StorableText(station) || !StorableText(pc_)) {
        LedgerFault fault{LedgerFault::Unusable, LedgerFault::NotUtf8};
        fault.number = -1;
        return fault;
    }
    const LedgerFault running = StationFault(LedgerFault::Locked, LedgerFault::StationRunning, station);
    if (!Enter(station)) return running;
    PgSession& db = *session_;
    const auto leave = [&](const LedgerFault& fault) {
        if (db.Connected()) db.Run(kUnlockStation, {kStationLock, BindText(station)});
        Leave(station);
        return fault;
    };
    if (!db.Connect()) {
        Leave(station);
        return Unreached();
    }
    QSqlQuery* lock = db.Run(kLockStation, {kStationLock, BindText(station)});
    if (lock == nullptr || !lock->next()) {
        Leave(station);
        return DatabaseFault(db, LedgerFault::HoldName);
    }
    if (!lock->value(0).toBool()) {
        Leave(station);
        return running;
    }
    // A process that may still run (waiting for the database, or keeping
    // results the database has not seen) is never released from under it.
    if (!db.Begin()) return leave(DatabaseFault(db, LedgerFault::ReleaseUnits));
    QSqlQuery* row = db.Run(kReadHolder, {static_cast<int>(kOutageWindow.count()), BindText(station)});
    if (row == nullptr) {
        const LedgerFault fault = DatabaseFault(db, LedgerFault::HoldName);
        db.Rollback();
        return leave(fault);
    }
    const std::optional<Holder> holder = row->next() ? std::optional<Holder>(HolderFrom(*row)) : std::nullopt;
    db.Rollback();
    if (holder && !holder->stopped && !holder->process.machine.empty()) {
        const ProcessState state = StateOfHolder(*holder);
        if (state == ProcessState::Alive) {
            LedgerFault fault = StationFault(LedgerFault::Locked, LedgerFault::StationRunsHere, station);
            fault.number = holder->process.pid;
            return leave(fault);
        }
        if (state == ProcessState::Unknown && holder->recent) {
            LedgerFault fault = RunsAway(LedgerFault::ReleaseRunsAway, station, *holder);
            fault.line = static_cast<int>(kOutageWindow.count());
            return leave(fault);
        }
    }
    // What the station left in its spools on this PC goes in first: they
    // may hold the end of the very unit that is to be freed.
    for (const Text& path : SpoolPaths(station)) {
        LedgerSpool spool(path, interrupted_);
        if (const LedgerFault fault = spool.Drain([&](const LedgerSpool::Entry& entry) {
                return WriteEnd(db, entry) != Written::No ? LedgerFault()
                                                          : DatabaseFault(db, LedgerFault::RecordEnd);
            }))
            return leave(fault);
    }
    for (int attempt = 0;; ++attempt) {
        freed.clear();
        const auto fail = [&](LedgerFault::Step step) {
            const LedgerFault fault = DatabaseFault(db, step);
            db.Rollback();
            return fault;
        };
        LedgerFault fault;
        if (!db.Begin()) {
            fault = fail(LedgerFault::ReleaseUnits);
        } else if (QSqlQuery* held = db.Run(kHeld, {BindText(station)}); held == nullptr) {
            fault = fail(LedgerFault::ReadUnits);
        } else {
            while (held->next()) freed.push_back(StatusFrom(*held));
            if (db.Run(kRelease, {BindText(station), BindText(Now()), BindText(station), BindText(pc_)}) ==
                    nullptr ||
                db.Run(kFreeHold, {BindText(station)}) == nullptr)
                fault = fail(LedgerFault::ReleaseUnits);
            else if (!db.Commit())
                fault = fail(LedgerFault::ReleaseUnits);
        }
        if (!fault) return leave({});
        if (!db.Transient() || attempt + 1 == kTries) {
            freed.clear();
            return leave(fault);
        }
    }
}

PgStation::PgStation(PgLedger& ledger, StationInfo info)
    : ledger_(ledger),
      info_(std::move(info)),
      interrupted_(info_.interrupted != nullptr ? info_.interrupted : ledger.interrupted_),
      holder_(NewAttemptId()),
      session_(ledger.target_, interrupted_)
{
    for (const Text& path : ledger.SpoolPaths(info_.name))
        spools_.push_back(std::make_unique<LedgerSpool>(path, interrupted_));
    std::lock_guard<std::mutex> lock(liveMutex);
    liveHolders.insert(holder_);
}

PgStation::~PgStation()
{
    if (locked_ && session_.Connected()) {
        // A clean stop leaves nothing behind: results that waited go in,
        // and only then is the name let go for any process to take.
        bool lost = false;
        if (held_ && !DrainSpools(lost) && !SpoolPending())
            session_.Run(kEndHold, {BindText(info_.name), BindText(holder_)});
        // Given back at once: the server drops a closed connection's locks a
        // moment later, and a release may follow right away.
        if (session_.Connected()) session_.Run(kUnlockStation, {kStationLock, BindText(info_.name)});
    }
    session_.Drop();
    if (entered_) ledger_.Leave(info_.name);
    std::lock_guard<std::mutex> lock(liveMutex);
    liveHolders.erase(holder_);
}

PgStation::Step PgStation::Failure(LedgerFault::Step step, LedgerFault& fault)
{
    if (session_.Lost()) return Step::Lost;
    fault = DatabaseFault(session_, step);
    session_.Rollback();
    return Step::Failed;
}

bool PgStation::SpoolPending()
{
    for (const auto& spool : spools_) {
        if (spool->Pending()) return true;
    }
    return false;
}

LedgerFault PgStation::DrainSpools(bool& lost)
{
    lost = false;
    for (const auto& spool : spools_) {
        const LedgerFault fault = spool->Drain([&](const LedgerSpool::Entry& entry) {
            UnitStatus okBefore;
            switch (WriteEnd(session_, entry, &okBefore)) {
                case Written::Yes:
                    return LedgerFault();
                case Written::Duplicate:
                    duplicates_.push_back(okBefore);
                    return LedgerFault();
                case Written::No:
                    break;
            }
            lost = session_.Lost();
            return DatabaseFault(session_, LedgerFault::RecordEnd);
        });
        if (fault) return fault;
    }
    return {};
}

LedgerFault PgStation::ClaimNext(int n, std::optional<Claim>& claim)
{
    claim.reset();
    if (const LedgerFault fault = ledger_.Usable()) return fault;
    if (!ledger_.opened_) return {LedgerFault::Unusable, LedgerFault::NotOpen};
    if (!StorableText(info_.name) || !StorableText(info_.port) || !StorableText(info_.pc)) {
        LedgerFault fault{LedgerFault::Unusable, LedgerFault::NotUtf8};
        fault.number = -1;
        return fault;
    }
    bool waiting = false;
    const auto wait = [&](bool on) {
        if (waiting == on) return;
        waiting = on;
        if (info_.waiting) info_.waiting(on);
    };
    for (;;) {
        LedgerFault fault;
        if (TryClaim(n, claim, fault) != Step::Lost) {
            wait(false);
            return fault;
        }
        // The database is away: try again every second until it answers.
        wait(true);
        if (Pause(interrupted_)) {
            wait(false);
            return {LedgerFault::Interrupted, LedgerFault::Waited};
        }
    }
}

LedgerFault PgStation::TakeOver(const Holder& holder) const
{
    if (holder.stopped) {
        // A name made of a host name and a port is this PC's: another PC
        // with it is a clone with the same host name.
        if (info_.defaultName && !holder.process.machine.empty() &&
            holder.process.machine != ThisProcess().machine) {
            LedgerFault fault = StationFault(LedgerFault::Locked, LedgerFault::StationOfAClone, info_.name);
            fault.other = holder.pc;
            fault.detail = holder.process.machine;
            return fault;
        }
        return {};
    }
    switch (StateOfHolder(holder)) {
        case ProcessState::Gone:
            return {};
        case ProcessState::Alive: {
            LedgerFault fault = StationFault(LedgerFault::Locked, LedgerFault::StationRunsHere, info_.name);
            fault.number = holder.process.pid;
            return fault;
        }
        case ProcessState::Unknown:
            break;
    }
    return RunsAway(LedgerFault::StationRunsAway, info_.name, holder);
}

PgStation::Step PgStation::Hold(LedgerFault& fault)
{
    const LedgerFault running = StationFault(LedgerFault::Locked, LedgerFault::StationRunning, info_.name);
    const LedgerFault lostHold = StationFault(LedgerFault::HoldLost, LedgerFault::NameTaken, info_.name);
    if (!entered_ && !ledger_.Enter(info_.name)) {
        fault = running;
        return Step::Failed;
    }
    entered_ = true;
    QSqlQuery* lock = session_.Run(kLockStation, {kStationLock, BindText(info_.name)});
    if (lock == nullptr || !lock->next()) return Failure(LedgerFault::HoldName, fault);
    if (!lock->value(0).toBool()) {
        fault = held_ ? lostHold : running;
        if (!held_) {
            // Another process runs it: this station never ran.
            ledger_.Leave(info_.name);
            entered_ = false;
        }
        return Step::Failed;
    }
    locked_ = true;
    if (!session_.Begin()) return Failure(LedgerFault::HoldName, fault);
    QSqlQuery* row =
        session_.Run(kReadHolder, {static_cast<int>(PgLedger::kOutageWindow.count()), BindText(info_.name)});
    if (row == nullptr) return Failure(LedgerFault::HoldName, fault);
    if (row->next()) {
        const Holder holder = HolderFrom(*row);
        const bool ours = holder.token == holder_ && !holder.stopped;
        fault = held_ ? (ours ? LedgerFault() : lostHold) : TakeOver(holder);
    } else if (held_) {
        fault = lostHold;
    }
    if (fault) {
        session_.Rollback();
        session_.Run(kUnlockStation, {kStationLock, BindText(info_.name)});
        locked_ = false;
        if (!held_) {
            ledger_.Leave(info_.name);
            entered_ = false;
        }
        return Step::Failed;
    }
    const ProcessIdentity self = ThisProcess();
    if (session_.Run(kTakeHold, {BindText(info_.name), BindText(holder_), BindText(info_.pc),
                                 BindText(self.machine), BindText(self.boot),
                                 static_cast<qlonglong>(self.pid), static_cast<qlonglong>(self.start)}) ==
            nullptr ||
        !session_.Commit())
        return Failure(LedgerFault::HoldName, fault);
    qCInfo(LogLedger).noquote() << "holds the station" << QString::fromStdString(info_.name)
                                << (held_ ? "again" : "");
    held_ = true;
    // Whatever happened meanwhile, the station's own units come first.
    mayHold_ = true;
    return Step::Done;
}

PgStation::Step PgStation::TryClaim(int n, std::optional<Claim>& claim, LedgerFault& fault)
{
    if (!session_.Connected()) {
        locked_ = false;
        if (!session_.Connect()) return Step::Lost;
    }
    // Before anything else on a new connection: the hold on the name.
    if (!locked_) {
        const Step step = Hold(fault);
        if (step != Step::Done) return step;
    }
    // Results that could not be written before (by this process or by one
    // that was killed) go in first, in order; nothing is claimed until then.
    bool lost = false;
    fault = DrainSpools(lost);
    if (lost) {
        fault = {};
        return Step::Lost;
    }
    if (fault) return Step::Failed;
    if (!duplicates_.empty()) {
        fault = DuplicatesFault(duplicates_);
        duplicates_.clear();
        return Step::Failed;
    }
    for (int attempt = 0;; ++attempt) {
        const Step step = Take(n, claim, fault);
        if (step != Step::Failed || !session_.Transient() || attempt + 1 == kTries) return step;
        fault = {};
    }
}

PgStation::Step PgStation::Take(int n, std::optional<Claim>& claim, LedgerFault& fault)
{
    const UnitPlan& plan = ledger_.plan_;
    if (ledger_.planId_ < 0) return Step::Done;
    if (!session_.Begin()) return Failure(LedgerFault::ClaimUnit, fault);
    // The name is still this process's: nothing else may claim under it.
    QSqlQuery* touched = session_.Run(kTouchHold, {BindText(info_.name), BindText(holder_)});
    if (touched == nullptr) return Failure(LedgerFault::HoldName, fault);
    if (touched->numRowsAffected() != 1) {
        session_.Rollback();
        fault = StationFault(LedgerFault::HoldLost, LedgerFault::NameTaken, info_.name);
        return Step::Failed;
    }
    qlonglong id = 0;
    std::size_t pos = 0;
    Text name;
    Text lastResult;
    bool resumed = false;
    bool fixed = plan.NamesFixed();
    if (mayHold_) {
        QSqlQuery* held = session_.Run(kResume, {ledger_.planId_, BindText(info_.name)});
        if (held == nullptr) return Failure(LedgerFault::ClaimUnit, fault);
        if (held->next()) {
            resumed = true;
            id = held->value(0).toLongLong();
            pos = static_cast<std::size_t>(held->value(1).toInt());
            name = TextOf(held->value(2));
            lastResult = TextOf(held->value(3));
            fixed = fixed || held->value(4).toBool();
        }
    }
    if (!resumed) {
        QSqlQuery* free = session_.Run(kPick, {ledger_.planId_});
        if (free == nullptr) return Failure(LedgerFault::ClaimUnit, fault);
        if (!free->next()) {
            session_.Commit();
            mayHold_ = false;
            return session_.Lost() ? Step::Lost : Step::Done;
        }
        id = free->value(0).toLongLong();
        pos = static_cast<std::size_t>(free->value(1).toInt());
        // A name a units file gave stays with its identity, whatever the plan.
        fixed = plan.NamesFixed() || free->value(2).toBool();
        name = plan.NamesFixed() || !fixed ? plan.NameFor(plan.At(pos), n) : TextOf(free->value(3));
    }
    Claim made;
    made.unit = plan.At(pos);
    made.unit.name = name;
    made.resumed = resumed;
    made.lastResult = lastResult;
    made.attemptId = NewAttemptId();
    const Text mark = fixed ? marks::kUnitsFile : "";
    if (session_.Run(kMark, {BindText(info_.name), BindText(name), BindText(Now()), fixed, id,
                             BindText(made.attemptId), BindText(info_.port), BindText(mark),
                             BindText(info_.pc)}) == nullptr)
        return Failure(LedgerFault::ClaimUnit, fault);
    if (!session_.Commit()) return Failure(LedgerFault::ClaimUnit, fault);
    claim = made;
    mayHold_ = true;
    return Step::Done;
}

LedgerFault PgStation::Finish(const Claim& claim, const UnitEnd& end)
{
    if (const LedgerFault fault = CheckEnd(end)) return fault;
    const LedgerSpool::Entry entry{claim.attemptId, EndedRow(claim, end, info_, Now())};
    if (!RowStorable(entry.row)) {
        LedgerFault fault{LedgerFault::Unusable, LedgerFault::NotUtf8};
        fault.number = -2;
        return fault;
    }
    // A fresh claim that ended ok or freed leaves the station holding nothing.
    const bool released = end.result == results::kOk || (end.result == results::kFailed && !end.keep);
    if (!claim.resumed && released) mayHold_ = false;
    // Behind rows that wait already, or with the database away: to the spool,
    // to be written before the next claim.
    if (!SpoolPending() && session_.Connected()) {
        UnitStatus okBefore;
        switch (WriteEnd(session_, entry, &okBefore)) {
            case Written::Yes:
                return {};
            case Written::Duplicate:
                return DuplicatesFault({okBefore});
            case Written::No:
                if (!session_.Lost()) return DatabaseFault(session_, LedgerFault::RecordEnd);
                break;
        }
    }
    return spools_.back()->Append(entry);
}

std::unique_ptr<Ledger> MakePgLedger(Text uri, Text pc, const std::atomic<bool>* interrupted)
{
    return std::make_unique<PgLedger>(std::move(uri), std::move(pc), interrupted);
}

}  // namespace beacon
