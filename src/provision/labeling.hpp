// Labels in provisioning: the printer and size the command line names, the
// words of a label that was not printed, and the one command that reprints
// such labels from the ledger.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "label.hpp"
#include "label_printer.hpp"
#include "ledger_book.hpp"
#include "provision_rules.hpp"

namespace beacon {

// The label size --label-size names (the command line took only known ones).
LabelSize LabelSizeOf(const ProvisionOptions& options);
// The CUPS queue --label-printer names, sent the format and size given.
std::unique_ptr<LabelPrinter> MakeLabelPrinter(const ProvisionOptions& options);

// A unit recorded ok, as its label shows it.
LabelContent LabelOf(const UnitStatus& status);

// Why a label was not printed, in this program's words.
QString LabelFaultText(const LabelFault& fault);

// What the operator is told of labels not printed: their minors, and per
// uuid and major the one command that prints them again from the ledger
// on the printer options name. Empty when every label was printed.
QString NotPrintedText(const ProvisionOptions& options, const std::vector<LabelContent>& labels);

}  // namespace beacon
