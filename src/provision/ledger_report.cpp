/*
 * Turns the unit states read from a ledger into what the commands print. Batches groups the units
 * by uuid and major, and PrintReport writes each group as JSON or as text. InventoryCsv lists the
 * ok units for other programs, and PrintReleased names the units a station gave back. The
 * functions keep no state between calls, but a Batch points into the vector it was built from.
 */
#include "ledger_report.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <map>

#include "console.hpp"
#include "run.hpp"

namespace beacon {

namespace {

// Looks at the last result alone; Batches asks it just for claimed units, so its count is a part
// of the claimed ones.
bool Unverified(const UnitStatus& status)
{
    return status.lastResult == results::kUnverified;
}

// Every station that recorded the identity on a module: the first ok, then the others.
QStringList Holders(const UnitStatus& status)
{
    QStringList stations{FromUtf8(status.station)};
    for (const Text& station : status.duplicates) stations << FromUtf8(station);
    return stations;
}

}  // namespace

// Units whose uuids give the same IbeaconUuidKey fall into one batch, however each was spelled.
// The batches hold pointers to the elements of units, so that vector must outlive the result and
// must not grow or be reordered while it is in use.
std::map<std::pair<Text, int>, Batch> Batches(const std::vector<UnitStatus>& units)
{
    std::map<std::pair<Text, int>, Batch> batches;
    for (const UnitStatus& status : units) {
        Batch& batch = batches[{IbeaconUuidKey(status.unit.uuid), status.unit.major}];
        // Added before the state is looked at, so the failures of a unit that is ok by now still
        // count.
        batch.failedAttempts += status.failedAttempts;
        switch (status.state) {
            case UnitState::Ok:
                ++batch.ok;
                // A duplicated unit still adds just 1 to ok, however many modules carry it; the
                // list keeps it for the report's warnings.
                if (!status.duplicates.empty()) batch.duplicated.push_back(&status);
                break;
            case UnitState::Free:
                ++batch.free;
                break;
            case UnitState::Claimed:
                batch.claimed.push_back(&status);
                batch.unverified += Unverified(status) ? 1 : 0;
                break;
        }
    }
    return batches;
}

void PrintReport(const std::vector<UnitStatus>& units, bool json)
{
    // The map is sorted, so batches come out by uuid and then major, whatever the order of units.
    // Without units nothing is printed, in JSON as well.
    for (const auto& [key, batch] : Batches(units)) {
        const int unverified = batch.unverified;
        // Each batch becomes a JSON object on a line of its own, not an element of one array, so a
        // reader must parse line by line.
        if (json) {
            QJsonArray claimed;
            for (const UnitStatus* status : batch.claimed) {
                QJsonObject unit;
                unit[QStringLiteral("minor")] = status->unit.minor;
                unit[QStringLiteral("name")] = FromUtf8(status->unit.name);
                unit[QStringLiteral("station")] = FromUtf8(status->station);
                unit[QStringLiteral("since")] = FromUtf8(status->since);
                unit[QStringLiteral("last")] = FromUtf8(status->lastResult);
                claimed.append(unit);
            }
            QJsonObject object;
            object[QStringLiteral("uuid")] = FromUtf8(key.first);
            object[QStringLiteral("major")] = key.second;
            object[QStringLiteral("ok")] = batch.ok;
            object[QStringLiteral("free")] = batch.free;
            object[QStringLiteral("claimed")] = claimed;
            object[QStringLiteral("unverified")] = unverified;
            object[QStringLiteral("failed_attempts")] = batch.failedAttempts;
            QJsonArray duplicated;
            for (const UnitStatus* status : batch.duplicated) {
                QJsonObject unit;
                unit[QStringLiteral("minor")] = status->unit.minor;
                unit[QStringLiteral("name")] = FromUtf8(status->unit.name);
                // The first holder is included, so the array is one longer than the unit's list of
                // duplicates.
                unit[QStringLiteral("stations")] = QJsonArray::fromStringList(Holders(*status));
                duplicated.append(unit);
            }
            object[QStringLiteral("duplicated")] = duplicated;
            // The compact form holds no line breaks, which keeps one batch to one line.
            Print(stdout, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) +
                              QLatin1Char('\n'));
            continue;
        }
        Print(stdout,
              Provision::tr(
                  "uuid %1 major %2: ok %3, free %4, claimed %5 (unverified %6), failed attempts %7\n")
                  .arg(FromUtf8(key.first))
                  .arg(key.second)
                  .arg(batch.ok)
                  .arg(batch.free)
                  .arg(batch.claimed.size())
                  .arg(unverified)
                  .arg(batch.failedAttempts));
        for (const UnitStatus* status : batch.claimed) {
            // The minor fills the first place and a single call fills the other four at once, so a
            // percent sign in a name or station is left as it is. A unit without a name shows "-"
            // to keep the columns apart.
            Print(stdout,
                  Provision::tr("  minor %1 %2 held by %3 since %4 (last: %5)\n")
                      .arg(status->unit.minor)
                      .arg(status->unit.name.empty() ? QStringLiteral("-") : FromUtf8(status->unit.name),
                           FromUtf8(status->station), FromUtf8(status->since), FromUtf8(status->lastResult)));
        }
        for (const UnitStatus* status : batch.duplicated) {
            // With station A and duplicates B and C the list has three entries, so the line says 3
            // beacons.
            const QStringList holders = Holders(*status);
            Print(stdout,
                  Provision::tr("  DUPLICATE: minor %1 %2 is on %3 beacons (stations %4)\n")
                      .arg(status->unit.minor)
                      .arg(status->unit.name.empty() ? QStringLiteral("-") : FromUtf8(status->unit.name))
                      .arg(holders.size())
                      .arg(holders.join(QLatin1String(", "))));
        }
    }
}

// Counts units, not surplus beacons: a unit with two duplicates adds 1. It looks at the duplicates
// alone, whatever the unit's state.
int DuplicatedUnits(const std::vector<UnitStatus>& units)
{
    return static_cast<int>(std::count_if(
        units.begin(), units.end(), [](const UnitStatus& status) { return !status.duplicates.empty(); }));
}

Text InventoryCsv(const std::vector<UnitStatus>& units)
{
    // The names here must keep the order of the fields joined below; "time" is the status's since.
    Text csv = "uuid,major,minor,name,station,time\n";
    for (const UnitStatus& status : units) {
        // Free and claimed units are left out, so a ledger without an ok unit gives the header
        // line alone.
        if (status.state != UnitState::Ok) continue;
        const UnitSpec& unit = status.unit;
        // Plain CSV for the deployer's programs, the names' bytes as they are.
        csv += PlainCsvField(IbeaconUuidKey(unit.uuid)) + "," + std::to_string(unit.major) + "," +
               std::to_string(unit.minor) + "," + PlainCsvField(unit.name) + "," +
               PlainCsvField(status.station) + "," + PlainCsvField(status.since) + "\n";
    }
    return csv;
}

void PrintInventory(const std::vector<UnitStatus>& units)
{
    // The text is passed on as it is, without the conversion to QString that the report makes.
    PrintBytes(stdout, InventoryCsv(units));
}

void PrintReleased(const Text& station, const std::vector<UnitStatus>& freed)
{
    // A station that held nothing gets a line of its own, so the operator can tell that from a
    // command that did nothing.
    if (freed.empty()) {
        Print(stdout, Provision::tr("%1 held no unit.\n").arg(FromUtf8(station)));
        return;
    }
    for (const UnitStatus& status : freed) {
        // The uuid is shown through IbeaconUuidKey, so it reads the same as in the report.
        Print(stdout, Provision::tr("Released uuid %1 major %2 minor %3 from %4.\n")
                          .arg(FromUtf8(IbeaconUuidKey(status.unit.uuid)))
                          .arg(status.unit.major)
                          .arg(status.unit.minor)
                          .arg(FromUtf8(station)));
    }
}

}  // namespace beacon
