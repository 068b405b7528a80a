// Which unit a claim gets, whatever the store: one table of cases, each a few
// steps through the ledger's face with the claim every step must get. A
// store's suite runs the table with a factory that makes a fresh ledger over
// the same store, which to the store is a new process (a restart after a
// kill: nothing is finished or released on the way).
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "ledger.hpp"

namespace beacon::ledgercases {

using LedgerFactory = std::function<std::unique_ptr<Ledger>()>;

constexpr int kNone = -1;

struct Step {
    enum Op {
        Restart,     // a new ledger (a new process) opens plans[value]
        Refused,     // a new ledger refuses to open plans[value], which would rename a unit
        Claim,       // the station claims: value is the minor expected, kNone for nothing left
        Ok,          // the station's last claim ends ok
        FailKeep,    // ... failed, the module may hold it
        FailFree,    // ... failed, no module can hold it
        Unverified,  // ... answered, but its advertisement was not seen
        Release,     // the operator frees the station's units: value is how many
        Progress,    // value is the units of the plan recorded ok
    } op;
    const char* station = "";
    int value = 0;
    // Claim: whether the station held the unit already, and its major and
    // name when the case says (-1 and nullptr: anything).
    bool resumed = false;
    int major = -1;
    const char* name = nullptr;
};

struct Case {
    const char* name;
    std::vector<UnitPlan> plans;  // the first is opened at the start
    std::vector<Step> steps;
};

// A station's face as the program describes it, and how a unit ended.
StationInfo Station(const std::string& name, const std::string& pc = "pc1");
UnitEnd Ended(const char* result, bool keep = false, const char* command = "");

const std::vector<Case>& Cases();
// For INSTANTIATE_TEST_SUITE_P's names, and GoogleTest's printing.
std::string CaseName(const Case& c);
void PrintTo(const Case& c, std::ostream* out);

// A fault in the program's words, for a failing check's message.
std::string Words(const LedgerFault& fault);

// Runs the steps with GoogleTest's checks; a fresh store is expected.
void Run(const Case& c, const LedgerFactory& make);

}  // namespace beacon::ledgercases
