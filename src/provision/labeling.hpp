// Labels in provisioning: the printer and size the command line names, the
// listener that prints each ok unit's label as a run goes, the words of a
// label that was not printed, and the one command that reprints such labels
// from the ledger.
#pragma once

#include <QString>
#include <memory>
#include <mutex>
#include <vector>

#include "label.hpp"
#include "label_printer.hpp"
#include "ledger_book.hpp"
#include "provision_rules.hpp"
#include "run.hpp"

namespace beacon {

// The label size --label-size names (the command line took only known ones).
LabelSize LabelSizeOf(const ProvisionOptions& options);
// The CUPS queue --label-printer names, sent the format and size given.
std::unique_ptr<LabelPrinter> MakeLabelPrinter(const ProvisionOptions& options);

// A unit recorded ok, as its label shows it.
LabelContent LabelOf(const UnitStatus& status);
LabelContent LabelOf(const UnitOutcome& outcome);

// A run's decorator: prints the label of each unit that ended ok and is
// recorded so (after its advertisement was seen, with the on-air check),
// then tells the next listener the unit's end with what became of its
// label. A label that cannot be printed changes neither the unit's result
// nor the ledger; a unit the ledger did not take gets none, as it is
// written again. Stations print one at a time.
class LabelingListener : public ForwardingListener {
public:
    LabelingListener(RunListener& next, LabelPrinter& printer);
    void UnitEnded(const UnitOutcome& outcome, bool recorded) override;
    // The labels not printed, in the order their units ended.
    std::vector<LabelContent> NotPrinted() const;

private:
    LabelPrinter& printer_;
    mutable std::mutex mutex_;
    std::vector<LabelContent> notPrinted_;
};

// Why a label was not printed, in this program's words.
QString LabelFaultText(const LabelFault& fault);

// What the operator is told of labels not printed: their minors, and per
// uuid and major the one command that prints them again from the ledger
// on the printer options name. Empty when every label was printed.
QString NotPrintedText(const ProvisionOptions& options, const std::vector<LabelContent>& labels);

}  // namespace beacon
