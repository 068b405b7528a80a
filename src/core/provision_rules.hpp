// The rules of the batch provisioning program that need no operating system:
// its arguments and the name pattern. The commands and waits of one unit are
// the module's sequence (module_sequence.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "module_sequence.hpp"
#include "text.hpp"

namespace beacon {

// The iBeacon major and minor are 16-bit fields.
constexpr int kFieldMax = 65535;

// A number by the integer text rule (after trimming) that lies in 0..65535.
std::optional<int> ParseField16(const Text& text);
// A count or a time: a number by the same rule in 1..max.
std::optional<int> ParsePositive(const Text& text, int max);

struct MinorRange {
    int first = 0;
    int last = 0;
    int Size() const { return last - first + 1; }
    bool Contains(int minor) const { return minor >= first && minor <= last; }
};

// "FROM-TO" (each by ParseField16, FROM <= TO) or a single number.
std::optional<MinorRange> ParseMinorRange(const Text& text);
// Ranges joined by commas ("3,5,8-9"), each as ParseMinorRange takes it.
std::optional<std::vector<MinorRange>> ParseMinorList(const Text& text);
// The minors as that list: runs of neighbours as ranges, in ascending order.
Text MinorListText(std::vector<int> minors);

// The UUID as it is sent (trimmed, dashes removed); empty when the result is
// not 32 hex digits.
Text IbeaconUuidArgument(const Text& typed);

// A name pattern with the fields {minor}, {major} and {n} (the unit count,
// from 1). Gives the first unknown or unclosed field, or empty when valid.
Text NamePatternFault(const Text& pattern);
// The pattern with its fields filled in, decimal.
Text ExpandNamePattern(const Text& pattern, int major, int minor, int n);

// True when a reply line begins with the expected text ("OK", "OK+NAME");
// an empty expectation always holds.
bool ReplyMatches(const Text& reply, const Text& expect);

// The first line of what arrived that is not empty: its bytes up to and
// without CR LF, or all the rest when no CR LF came.
Text FirstReplyLine(const Text& received);
// True once the received bytes hold that line whole, with its CR LF.
bool HasWholeLine(const Text& received);

enum class NextMode { Enter, Replug, None };

enum class ProvisionCommand {
    Run,      // provision units
    Report,   // what the ledger holds
    Release,  // free a station's claims
    Scan,     // the iBeacons in range
    Labels,   // print the labels of units recorded ok
};

// The longest name a module is given: the Bluetooth device name's limit, well
// under one serial write.
constexpr std::size_t kMaxNameBytes = 248;

struct ProvisionOptions {
    ProvisionCommand command = ProvisionCommand::Run;
    std::vector<Text> ports;
    std::vector<Text> stations;  // --station, one per --port when given
    Text uuid;                   // as sent
    int major = 0;
    MinorRange minors;
    Text namePattern;
    Text ledger;
    Text unitsFile;  // --units: one row per unit instead of uuid, major and a range
    NextMode next = NextMode::Enter;
    std::optional<int> count;
    Text expect = "OK";
    int replyTimeoutMs = 1000;
    bool json = false;
    bool dryRun = false;
    bool inventory = false;                  // report: the ok units as CSV
    std::optional<int> verifyAdvertSeconds;  // run: wait this long for each unit's advertisement
    int scanSeconds = 10;
    // Labels: the print queue (run: print each ok unit's label), the PDF
    // file (labels), what the queue is sent and the label's size, as given.
    Text labelPrinter;
    Text pdfFile;
    Text labelFormat = "pdf";
    Text labelSize = "40x30";
    std::vector<MinorRange> labelMinors;  // labels --minor: empty, every minor
    std::vector<Text> given;              // the options given, in order, once each
    bool Given(const Text& option) const;
};

struct UsageError {
    enum Kind {
        Unknown,       // an option we do not know
        MissingValue,  // an option without its value
        Missing,       // a required option not given; value: the other one that would do
        BadValue,      // a value that breaks the option's rule
        Conflict,      // options that do not go together
    } kind = Unknown;
    Text argument;  // "--minor"
    Text value;
    // BadValue: which rule the value breaks.
    enum Rule {
        NoRule,
        Twice,      // the option is given once only (or the same port or station twice)
        Blank,      // nothing but blanks
        Number,     // a whole number from low to high
        Range,      // FROM-TO or one number, each from 0 to 65535, FROM no greater than TO
        Uuid,       // 32 hex digits once the dashes are removed
        NameField,  // detail: an unknown or unclosed field of the name pattern
        Name,       // detail: why the name (at its longest) cannot be sent
        Choice,     // detail: the words the option takes ("enter, replug, none")
        MinorList,  // ranges joined by commas
        NotUtf8,    // the bytes are not UTF-8 text
        JobFile,    // detail: what is wrong with the job file, in the program's words
    } rule = NoRule;
    int low{};
    int high{};
    Text detail{};
};

// Once every option is applied: what is required and what does not go together.
std::optional<UsageError> CheckProvisionOptions(const ProvisionOptions& options);

// Whether the command draws labels (a PDF page for a file or a print queue),
// which needs fonts: a QGuiApplication.
bool DrawsLabels(const ProvisionOptions& options);

// Whether the list (as ParseMinorList gives it) holds the minor; an empty
// list holds every one.
bool MinorListed(const std::vector<MinorRange>& ranges, int minor);

// Why a module name cannot be sent (too long, not UTF-8, a control byte);
// empty when it can.
Text NameFault(const Text& name);

}  // namespace beacon
