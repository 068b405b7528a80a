/*
 * Prints a label for each unit that ends ok and is recorded, and tells the operator how to reprint
 * those that failed. LabelingListener sits in a chain of listeners: it prints, notes the outcome
 * in a copy of the unit's result and passes that on. Failed labels gather in notPrinted_ under a
 * mutex, and NotPrintedText turns such a list into commands for a shell, quoted by ShellWord.
 */
#include "labeling.hpp"

#include <algorithm>
#include <map>

#include "console.hpp"

namespace beacon {

namespace {

// An argument as a POSIX shell takes it back: as it is when it holds only
// characters no shell reads specially, else in single quotes.
QString ShellWord(const Text& word)
{
    // An empty word is not plain: unquoted it would vanish from the command, so it becomes ''.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               Text("@%+=:,./_-").find(c) != Text::npos;
    });
    if (plain) return FromUtf8(word);
    QString quoted = FromUtf8(word);
    // A single quote cannot stand inside single quotes, so each one closes them, adds an escaped
    // quote and opens them again: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

}  // namespace

LabelSize LabelSizeOf(const ProvisionOptions& options)
{
    // An unknown name falls back to the first size in the list, the same one NotPrintedText treats
    // as the default.
    return FindLabelSize(options.labelSize).value_or(LabelSizes().front());
}

std::unique_ptr<LabelPrinter> MakeLabelPrinter(const ProvisionOptions& options)
{
    return std::make_unique<CupsLabelPrinter>(FromUtf8(options.labelPrinter),
                                              FindLabelFormat(options.labelFormat).value_or(LabelFormat::Pdf),
                                              LabelSizeOf(options));
}

LabelContent LabelOf(const UnitStatus& status)
{
    return {status.unit.uuid, status.unit.major, status.unit.minor, status.unit.name, status.address};
}

LabelContent LabelOf(const UnitOutcome& outcome)
{
    return {outcome.uuid, outcome.major, outcome.minor, outcome.name, outcome.address};
}

// Both references are kept, not copied, so the next listener and the printer must outlive this
// one.
LabelingListener::LabelingListener(RunListener& next, LabelPrinter& printer)
    : ForwardingListener(next), printer_(printer)
{
}

void LabelingListener::UnitEnded(const UnitOutcome& outcome, bool recorded)
{
    // A failed or unrecorded unit goes on unchanged, with no label tried.
    if (!outcome.Ok() || !recorded) {
        ForwardingListener::UnitEnded(outcome, recorded);
        return;
    }
    UnitOutcome labeled = outcome;
    const LabelContent label = LabelOf(outcome);
    {
        // One lock covers the print and the list, so stations wait for each other here. It ends
        // before the result is passed on, so the next listener does not run under it.
        std::lock_guard<std::mutex> lock(mutex_);
        labeled.labelFault = printer_.Print(label);
        if (labeled.labelFault) notPrinted_.push_back(label);
    }
    labeled.label = labeled.labelFault ? UnitOutcome::Label::NotPrinted : UnitOutcome::Label::Printed;
    ForwardingListener::UnitEnded(labeled, recorded);
}

std::vector<LabelContent> LabelingListener::NotPrinted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return notPrinted_;
}

QString LabelFaultText(const LabelFault& fault)
{
    const QString detail = fault.detail;
    switch (fault.kind) {
        case LabelFault::NotDrawn:
            return Provision::tr("the label cannot be drawn");
        case LabelFault::NoLp:
            return Provision::tr("the print service's lp command cannot be started (package cups-client): %1")
                .arg(detail);
        case LabelFault::Refused:
            return Provision::tr("the print service did not take the job: %1").arg(detail);
        case LabelFault::NoAnswer:
            return Provision::tr("the print service did not answer within %1 s")
                .arg(CupsLabelPrinter::kAnswerMs / 1000);
        case LabelFault::Unwritable:
            return Provision::tr("the file cannot be written: %1").arg(detail);
        case LabelFault::None:
            break;
    }
    return QString();
}

QString NotPrintedText(const ProvisionOptions& options, const std::vector<LabelContent>& labels)
{
    if (labels.empty()) return QString();
    // One command takes a single uuid and major, so the minors are grouped by that pair: minors 3
    // and 5 of major 1 and minor 7 of major 2 give two commands.
    std::map<std::pair<Text, int>, std::vector<int>> minors;
    for (const LabelContent& label : labels) minors[{label.uuid, label.major}].push_back(label.minor);
    QString text = Provision::tr("%n label(s) not printed; print them again with:\n", nullptr,
                                 static_cast<int>(labels.size()));
    for (const auto& [key, list] : minors) {
        QString command =
            QStringLiteral("  beacon-provision labels --ledger %1 --uuid %2 --major %3 --minor %4")
                .arg(ShellWord(options.ledger), FromUtf8(key.first))
                .arg(key.second)
                .arg(FromUtf8(MinorListText(list)));
        command += QStringLiteral(" --label-printer ") + ShellWord(options.labelPrinter);
        // Format and size are named only where they differ from the defaults, which keeps the
        // command short; a changed default must be changed here too.
        if (options.labelFormat != "pdf")
            command += QStringLiteral(" --label-format ") + FromUtf8(options.labelFormat);
        if (options.labelSize != LabelSizes().front().name)
            command += QStringLiteral(" --label-size ") + FromUtf8(options.labelSize);
        text += command + QLatin1Char('\n');
    }
    return text;
}

}  // namespace beacon
