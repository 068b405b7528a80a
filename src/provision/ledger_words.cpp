/*
 * Turns the fault and notice values of the ledger, its spool and the units file into sentences for
 * the operator. LedgerFaultText picks a sentence by the fault's reason and fills it from the
 * fault's general fields, whose meaning changes with the reason; it leans on StepText for what was
 * being done, on UriText for a bad database URI and on RowFaultText for a damaged row. The
 * functions keep no state. The words are looked up through Provision::tr at each call, so a
 * translator has to be installed before the first text is made.
 */
#include "ledger_words.hpp"

#include <QStringList>

#include "console.hpp"
#include "pg_uri.hpp"
#include "run.hpp"

namespace beacon {

namespace {

QString Q(const Text& text)
{
    return FromUtf8(text);
}

// What was being done, as the end of "cannot ...".
QString StepText(LedgerFault::Step step)
{
    // Each phrase has to read on after "cannot", in the translations too, because the callers put
    // it into their own sentence.
    switch (step) {
        case LedgerFault::Open:
            return Provision::tr("open or read it");
        case LedgerFault::Write:
            return Provision::tr("write it");
        case LedgerFault::ReadTables:
            return Provision::tr("read the ledger's tables");
        case LedgerFault::MakeTables:
            return Provision::tr("make the ledger's tables or bring them to this version");
        case LedgerFault::AddPlan:
            return Provision::tr("add the run's units");
        case LedgerFault::ReadNames:
            return Provision::tr("read the names of the run's units");
        case LedgerFault::HoldName:
            return Provision::tr("hold the station's name");
        case LedgerFault::ClaimUnit:
            return Provision::tr("claim a unit");
        case LedgerFault::RecordEnd:
            return Provision::tr("record how a unit ended");
        case LedgerFault::CountUnits:
            return Provision::tr("count the units done");
        case LedgerFault::ReadUnits:
            return Provision::tr("read the units");
        case LedgerFault::ReleaseUnits:
            return Provision::tr("release the units");
        case LedgerFault::NoStep:
            // A fault made without a step still gets a whole sentence: "cannot use it".
            break;
    }
    return Provision::tr("use it");
}

// "what: the system's words", or what alone when they said nothing.
QString WithDetail(const QString& what, const Text& detail)
{
    // The detail is joined on rather than put in with arg, so a percent sign in the system's words
    // stays as it came.
    return detail.empty() ? what : what + QStringLiteral(": ") + Q(detail);
}

QString UnitText(const UnitSpec& unit)
{
    // The uuid is shown in the key form that the plans and the database's rows use, so it can be
    // compared with them directly.
    return Provision::tr("uuid %1, major %2, minor %3")
        .arg(Q(IbeaconUuidKey(unit.uuid)))
        .arg(unit.major)
        .arg(unit.minor);
}

// The reason comes as a plain number because PgLedger::Usable carries it in the fault's number
// field; it has to be a UriFault::Reason value. The detail is used only for a bad port and for a
// parameter with a semicolon.
QString UriText(std::int64_t reason, const Text& detail)
{
    switch (static_cast<UriFault::Reason>(reason)) {
        case UriFault::BadPercent:
            return Provision::tr("a %-escape that is not % and two hex digits");
        case UriFault::PercentZero:
            // This text is not passed through arg itself, which would look for place markers after
            // the percent sign.
            return Provision::tr("%00, which no value may hold");
        case UriFault::Scheme:
            return Provision::tr("it must start with postgresql:// or postgres://");
        case UriFault::Password:
            return Provision::tr("it holds a password; keep it in ~/.pgpass or PGPASSWORD instead");
        case UriFault::BadIpv6:
            return Provision::tr("an IPv6 address without its closing bracket");
        case UriFault::AfterIpv6:
            return Provision::tr("something else than a port after an IPv6 address");
        case UriFault::BadParameter:
            return Provision::tr("a parameter that is not key=value");
        case UriFault::BadPort:
            return Provision::tr("the port %1 is not a number").arg(Q(detail));
        case UriFault::Semicolon:
            return Provision::tr("the parameter %1 holds a ';', which the driver cannot pass on")
                .arg(Q(detail));
        case UriFault::NoFault:
            break;
    }
    // No fault, or a number outside the enumeration, gives a null string.
    return QString();
}

// The station and time are those of the ok recorded first, not of the module just written. They go
// in with one arg call, which fills the markers in a single pass, so a percent sign in a station's
// name is not taken for a marker.
QString DuplicateText(const UnitStatus& unit)
{
    return Provision::tr(
               "%1 was recorded ok on station %2 at %3 already, and this module took it too: two "
               "beacons carry one identity. The ledger records this module as a duplicate; set it "
               "aside and write it again")
        .arg(UnitText(unit.unit), Q(unit.station), Q(unit.since));
}

}  // namespace

// Names only what is wrong in the row; LedgerFaultText puts the file and line before it, for the
// ledger and the spool alike. The fault's number is the count of fields found when the count is
// wrong, but the field's own number when an escape is bad: 3 gives "bad escape in field 3".
QString RowFaultText(const RowFault& fault)
{
    switch (fault.reason) {
        case RowFault::Quoting:
            return Provision::tr("bad quoting");
        case RowFault::FieldCount:
            return Provision::tr("%1 fields instead of %2").arg(fault.number).arg(kLedgerFields);
        case RowFault::Escape:
            return Provision::tr("bad escape in field %1").arg(fault.number);
        case RowFault::Major:
            return Provision::tr("bad major");
        case RowFault::Minor:
            return Provision::tr("bad minor");
        case RowFault::Result:
            return Provision::tr("unknown result");
        case RowFault::Claim:
            return Provision::tr("unknown claim");
        case RowFault::Rssi:
            return Provision::tr("bad rssi");
    }
    return QString();
}

QString UnitsFileFaultText(const UnitsFileFault& fault)
{
    QString why;
    switch (fault.reason) {
        case UnitsFileFault::Quoting:
            why = Provision::tr("bad quoting");
            break;
        case UnitsFileFault::FieldCount:
            why = Provision::tr("%1 fields instead of 4 (name,uuid,major,minor)").arg(fault.fields);
            break;
        case UnitsFileFault::Name:
            // The detail is matched here as a fixed word, not shown. Anything but these two reads
            // as a name that is too long, so a further kind of name fault needs its own branch
            // here.
            why =
                fault.detail == "control byte" ? Provision::tr("the name holds a control byte")
                : fault.detail == "not UTF-8"
                    ? Provision::tr("the name is not UTF-8 text")
                    : Provision::tr("the name is longer than %1 bytes").arg(static_cast<int>(kMaxNameBytes));
            break;
        case UnitsFileFault::Uuid:
            why = Provision::tr("bad uuid: 32 hex digits are needed");
            break;
        case UnitsFileFault::Major:
            why = Provision::tr("bad major: a whole number from 0 to 65535 is needed");
            break;
        case UnitsFileFault::Minor:
            why = Provision::tr("bad minor: a whole number from 0 to 65535 is needed");
            break;
        case UnitsFileFault::Twice:
            why = Provision::tr("uuid, major and minor given before");
            break;
    }
    // The cause goes in last, so nothing in it is searched for place markers.
    return Provision::tr("line %1: %2").arg(fault.line).arg(why);
}

QString LedgerNoticeText(const LedgerNotice& notice)
{
    switch (notice.kind) {
        case LedgerNotice::TornRowCut:
            // The detail is the place where the cut bytes were put, not an error of the system.
            return Provision::
                tr("The ledger's last row was cut short (a crash or a full disk) and is left out; its bytes "
                   "were put in %1.")
                    .arg(Q(notice.detail));
    }
    return QString();
}

// The reason decides what a field holds. The number, for example, is a count of seconds for
// HeldTooLong, a process id for StationRunsHere and a layout version for NewerTables. Code that
// makes a fault has to fill the fields its case reads here.
QString LedgerFaultText(const LedgerFault& fault)
{
    const QString path = Q(fault.path);
    const QString station = Q(fault.station);
    // A file and its line as compilers give them.
    const QString at = QStringLiteral("%1:%2").arg(path).arg(fault.line);
    switch (fault.reason) {
        case LedgerFault::FileUnusable:
            return WithDetail(Provision::tr("cannot %1 %2").arg(StepText(fault.step), path), fault.detail);
        case LedgerFault::NotAFile:
            return Provision::tr("%1 is not a regular file").arg(path);
        case LedgerFault::DanglingLink:
            return Provision::tr("%1 is a symbolic link to %2, which does not exist")
                .arg(path, Q(fault.other));
        case LedgerFault::NoSuchLedger:
            return Provision::tr("%1: no such ledger; nothing was ever recorded there").arg(path);
        case LedgerFault::NetworkFiles:
            return Provision::tr(
                       "%1 lies on a network file system (%2), where the ledger's lock does not hold "
                       "across PCs; for several PCs keep the ledger in PostgreSQL (--ledger "
                       "postgresql://...)")
                .arg(path, Q(fault.other));
        // One arg fills both places of the path.
        case LedgerFault::Replaced:
            return Provision::tr(
                       "the ledger %1 was replaced or removed while this program ran; nothing more is "
                       "claimed. Rows written to it before may be missing from what is there now: put "
                       "the whole ledger back at %1, then start again")
                .arg(path);
        // The other field is the holder's process id as text, or empty when it is not known. With
        // "4711" and 10 the text ends "process 4711 has held the ledger for over 10 s"; without
        // the id it speaks of another process.
        case LedgerFault::HeldTooLong:
            return fault.other.empty()
                       ? Provision::tr("%1: another process has held the ledger for over %2 s")
                             .arg(path)
                             .arg(fault.number)
                       : Provision::tr("%1: process %2 has held the ledger for over %3 s")
                             .arg(path, Q(fault.other))
                             .arg(fault.number);
        case LedgerFault::TornRowKept:
            return WithDetail(Provision::tr("%1: its last row is cut short and cannot be put aside in %2")
                                  .arg(path, Q(fault.other)),
                              fault.detail);
        case LedgerFault::ByteOrderMark:
            return Provision::tr(
                       "%1: the ledger starts with a byte-order mark (saved by an editor?); remove "
                       "those three bytes")
                .arg(at);
        case LedgerFault::CrLf:
            return Provision::tr(
                       "%1: the line ends in CR LF (saved by an editor?); the ledger's lines end in LF "
                       "alone")
                .arg(at);
        case LedgerFault::BadRow:
            return QStringLiteral("%1: %2").arg(at, RowFaultText(fault.row));
        case LedgerFault::StationWorking:
            return Provision::tr("the station %1 is working in another process on %2; stop it first")
                .arg(station, path);
        case LedgerFault::SpoolFolder:
            return Provision::tr("cannot make the folder of the spool %1").arg(path);
        // A lock that was not got in time may come without any words of the system, so the
        // program's own stand in for them. They are turned to UTF-8 because WithDetail takes the
        // detail in that form and converts it back.
        case LedgerFault::SpoolUnusable:
            return WithDetail(Provision::tr("cannot %1: the spool %2").arg(StepText(fault.step), path),
                              fault.kind == LedgerFault::Locked && fault.detail.empty()
                                  ? Provision::tr("another process holds it").toStdString()
                                  : fault.detail);
        // LedgerSpool::Drain sets the number: 0 when the row has no attempt id, 1 when the id was
        // there but the row after it could not be parsed. Only in the second case does fault.row
        // say what is wrong.
        case LedgerFault::SpoolBadRow:
            return fault.number == 0 ? Provision::tr("the spool %1: a row without its attempt's id").arg(at)
                                     : QStringLiteral("%1: %2").arg(at, RowFaultText(fault.row));
        case LedgerFault::BadUri:
            // The URI's text may itself hold "%00"; as it goes in with the only arg, it is not
            // searched again.
            return Provision::tr("the database URI cannot be used: %1")
                .arg(UriText(fault.number, fault.detail));
        case LedgerFault::NoDriver:
            return Provision::tr("Qt's PostgreSQL driver (QPSQL) is not installed (Debian: libqt6sql6-psql)");
        case LedgerFault::NoApplication:
            return Provision::tr("the database needs a QCoreApplication");
        case LedgerFault::CannotConnect:
            return WithDetail(Provision::tr("cannot connect to the database %1").arg(path), fault.detail);
        case LedgerFault::Database: {
            QString text = Provision::tr("cannot %1").arg(StepText(fault.step));
            // DatabaseFault sets the number only when the statement ran past its limit, and then
            // it is that limit in seconds. With a limit of 60 while a plan is added: "cannot add
            // the run's units: the database did not answer within 60 s".
            if (fault.number > 0)
                return text + Provision::tr(": the database did not answer within %1 s").arg(fault.number);
            // The SQLSTATE is left out when the server gave none, as when the connection broke.
            // With one, the text reads like "cannot claim a unit (SQLSTATE 40001): " and then the
            // server's words.
            if (!fault.other.empty()) text += QStringLiteral(" (SQLSTATE %1)").arg(Q(fault.other));
            return WithDetail(text, fault.detail);
        }
        // The encoding is the one the server reported; PgLedger::Reach stops at any but UTF8 and
        // SQL_ASCII.
        case LedgerFault::Encoding:
            return Provision::tr(
                       "the database's encoding is %1; names need a database in UTF8 (CREATE DATABASE "
                       "... ENCODING 'UTF8')")
                .arg(Q(fault.other));
        // The number is the version found in the database, not the program's own: with
        // kSchemaVersion at 3, tables of version 4 end up here.
        case LedgerFault::NewerTables:
            return Provision::tr(
                       "the ledger's tables are of version %1, newer than this program knows: use a "
                       "newer beacon-provision")
                .arg(fault.number);
        // Met when the tables are opened only to be read, which does not upgrade them, or when the
        // database role lacks the right to change them.
        case LedgerFault::OlderTables:
            return Provision::tr(
                       "the ledger's tables are of version %1, older than this program needs: their "
                       "owner brings them up to date by opening the ledger once with it (see the README)")
                .arg(fault.number);
        case LedgerFault::NoVersion:
            return Provision::tr("the ledger's tables carry no version (beacon_provision.meta)");
        case LedgerFault::TablesLocked:
            return Provision::tr("another process kept the ledger's tables locked for %1 s")
                .arg(fault.number);
        case LedgerFault::NotOpen:
            return Provision::tr("the ledger is not open");
        // The number tells whose text it is: above 0 the unit's place in the units file, counted
        // from 1; 0 the name pattern of a range; -1 the station's name, port or PC; and otherwise,
        // as with the -2 of PgStation::Finish, the texts of a unit that ended.
        case LedgerFault::NotUtf8:
            if (fault.number > 0) {
                return Provision::tr(
                           "unit %1 of the units file has a name that is not UTF-8 text, which the "
                           "database cannot keep")
                    .arg(fault.number);
            }
            if (fault.number == 0)
                return Provision::tr("the name pattern is not UTF-8 text, which the database cannot keep");
            if (fault.number == -1) return Provision::tr("a station's name, port and PC must be UTF-8 text");
            return Provision::tr("the unit's texts must be UTF-8 (name, command, address)");
        case LedgerFault::Waited:
            return Provision::tr("interrupted");
        case LedgerFault::StationRunning:
            return Provision::tr(
                       "the station %1 is running already (in this or another process); a station name "
                       "runs once at a time")
                .arg(station);
        case LedgerFault::StationRunsHere:
            return Provision::tr(
                       "the station %1 runs in process %2 on this PC (it may be waiting for the "
                       "database); stop it first")
                .arg(station)
                .arg(fault.number);
        // Here the other field is the PC's name and the detail the time the station was last seen,
        // so the detail belongs inside the sentence and not behind it as the system's words.
        case LedgerFault::StationRunsAway:
            return Provision::tr(
                       "the station %1 was last run by process %2 on %3 (last seen %4) and did not "
                       "stop: it may still run there, or keep results there that the database has not "
                       "seen. Start it there again, or stop it there and release it there "
                       "(beacon-provision release --station NAME)")
                .arg(station)
                .arg(fault.number)
                .arg(Q(fault.other), Q(fault.detail));
        // PgStation::TakeOver gives this only for a default station name whose last holder stopped
        // on another machine. The detail is that machine's id, which tells apart two PCs of one
        // host name.
        case LedgerFault::StationOfAClone:
            return Provision::tr(
                       "the station name %1 (this PC's host name and the port) was used by another PC, "
                       "%2 with machine id %3: two PCs have the same host name. Give this PC a host name "
                       "of its own or name its stations with --station (or release that name if the "
                       "other PC is gone for good)")
                .arg(station, Q(fault.other), Q(fault.detail));
        // Only a station that has held its name in this process gets this: either the hold was no
        // longer its own after a new connection, or a claim found that its row in the stations
        // table had changed hands.
        case LedgerFault::NameTaken:
            return Provision::tr(
                       "the station %1 was released or taken over by another process while this one "
                       "could not reach the database: it stops, and writes nothing more under that name "
                       "(what it kept waits in its spool on this PC)")
                .arg(station);
        // The number already holds the process id, so fault.line carries the minutes of the outage
        // window. The arguments follow the markers' numbers, not their order in the sentence:
        // station, process, PC, time last seen, minutes.
        case LedgerFault::ReleaseRunsAway:
            return Provision::tr(
                       "the station %1 was last seen at %4 in process %2 on %3, which did not stop: it "
                       "may be waiting for the database there, with results this PC has not seen. Stop "
                       "it there and release it there (see whether it runs with: ps -p %2), or release "
                       "it once %5 minutes have passed since then")
                .arg(station)
                .arg(fault.number)
                .arg(Q(fault.other), Q(fault.detail))
                .arg(fault.line);
        case LedgerFault::Renamed: {
            // The fault must carry the unit as the ledger has it: front() of an empty list is
            // undefined.
            const UnitStatus& stored = fault.units.front();
            // Above 0 the number is the unit's place in the units file, and the other field is the
            // name that file gives it. Otherwise the run is a range, which has no such place to
            // point to.
            if (fault.number > 0) {
                return Provision::tr(
                           "unit %1 of the units file (%2) is named \"%3\", but the ledger has it as "
                           "\"%4\"")
                    .arg(fault.number)
                    .arg(UnitText(stored.unit), Q(fault.other), Q(stored.unit.name));
            }
            return Provision::tr(
                       "%1 was named \"%2\" by a units file, and this range would name it otherwise; "
                       "provision it with that units file")
                .arg(UnitText(stored.unit), Q(stored.unit.name));
        }
        // One sentence for each unit: Finish reports a single duplicate, while writing out the
        // spools before a claim may turn up several at once.
        case LedgerFault::Duplicated: {
            QStringList texts;
            for (const UnitStatus& unit : fault.units) texts << DuplicateText(unit);
            return texts.join(QStringLiteral("; "));
        }
        // The other field is the result word that CheckEnd refused; a unit may end only as ok,
        // failed or unverified.
        case LedgerFault::BadEnd:
            return Provision::tr("a unit cannot end as \"%1\"").arg(Q(fault.other));
        case LedgerFault::NoReason:
            break;
    }
    // Reached without a reason. The kind can still tell that the operator ended a wait; for
    // anything else the text is a null string, so a new reason needs a case above to be seen by
    // the operator.
    return fault.kind == LedgerFault::Interrupted ? Provision::tr("interrupted") : QString();
}

}  // namespace beacon
