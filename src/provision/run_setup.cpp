/*
 * Turns the options into a unit plan, checks that no two ports are one device, and words faults
 * for the operator. The two checks return an empty string for success, so a caller goes on only
 * when nothing came back.
 */
#include "run_setup.hpp"

#include "console.hpp"
#include "console_session.hpp"
#include "csv_ledger.hpp"
#include "ledger_words.hpp"
#include "run.hpp"
#include "shared_file.hpp"
#include "station.hpp"
#include "terminal_listener.hpp"

namespace beacon {

QString MakePlan(const ProvisionOptions& options, UnitPlan& plan)
{
    // Without a units file the plan is a range built from the options, and no file is touched.
    if (options.unitsFile.empty()) {
        plan = UnitPlan::Range(options.uuid, options.major, options.minors, options.namePattern);
        return {};
    }
    SharedFile file;
    Text content;
    std::uint64_t end = 0;
    SharedFile::Fault fault = file.Open(options.unitsFile, SharedFile::Mode::Read);
    // Reads only if the open worked, so the one check below serves both steps and reports
    // whichever failed first.
    if (!fault) fault = file.ReadFrom(0, content, end);
    if (fault) {
        return Provision::tr("the units file cannot be used: %1")
            .arg(LedgerFaultText(FileFault(options.unitsFile, fault, LedgerFault::Open)));
    }
    std::vector<UnitSpec> units;
    UnitsFileFault why;
    if (!ParseUnitsFile(content, units, why)) {
        // Both texts go into one arg call, which leaves a "%2" inside a file name alone; chained
        // calls would replace it.
        return Provision::tr("the units file cannot be used: %1: %2")
            .arg(FromUtf8(options.unitsFile), UnitsFileFaultText(why));
    }
    // An empty file (or a header alone) is a wrong file, not a finished run.
    if (units.empty())
        return Provision::tr("the units file %1 holds no units").arg(FromUtf8(options.unitsFile));
    // Reached only with at least one parsed unit; on every failure above, plan keeps what the
    // caller passed in.
    plan = UnitPlan::List(std::move(units));
    return {};
}

QString SamePortsFault(const ProvisionOptions& options)
{
    for (std::size_t i = 0; i < options.ports.size(); ++i) {
        // Starting at i + 1 compares each pair once and no port with itself: three ports give 0-1,
        // 0-2 and 1-2.
        for (std::size_t k = i + 1; k < options.ports.size(); ++k) {
            // Compares the paths a station would really open, so a bare name and its full device
            // path are resolved alike first.
            if (SameFile(Station::DevicePathOf(options.ports[i]).c_str(),
                         Station::DevicePathOf(options.ports[k]).c_str())) {
                return Provision::tr("--port %1 and --port %2 are the same device")
                    .arg(FromUtf8(options.ports[i]), FromUtf8(options.ports[k]));
            }
        }
    }
    return {};
}

QString UnusableLedgerText(const LedgerFault& fault)
{
    return Provision::tr("the ledger cannot be used: %1").arg(LedgerFaultText(fault));
}

QString ScannerText(const BluetoothStatus& status)
{
    return Provision::tr("--verify-advert: %1").arg(BluetoothProblem(status));
}

}  // namespace beacon
