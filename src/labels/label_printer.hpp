// Where labels go: the seam a run and a window print through, a CUPS queue
// behind it, and a PDF file of many labels.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "label.hpp"

namespace beacon {

// Why a label was not printed: a kind and what the system said, never the
// program's words (the program words it).
struct LabelFault {
    enum Kind {
        None,
        NotDrawn,    // the label could not be drawn
        NoLp,        // the print service's lp command cannot be started; detail: why
        Refused,     // the print service did not take the job; detail: what it said
        NoAnswer,    // the print service did not answer in time
        Unwritable,  // a PDF file cannot be written; detail: why
    } kind = None;
    QString detail;

    LabelFault() = default;
    LabelFault(Kind kind, QString detail = QString()) : kind(kind), detail(std::move(detail)) {}
    explicit operator bool() const { return kind != None; }
};

// What a print queue is sent: a PDF page (any printer with a driver) or ZPL
// (a thermal label printer's raw queue).
enum class LabelFormat { Pdf, Zpl };

std::optional<LabelFormat> FindLabelFormat(const Text& name);

// Prints one label at a time; used from one thread at a time.
class LabelPrinter {
public:
    virtual ~LabelPrinter() = default;
    // Empty once the print service has taken the label's job.
    virtual LabelFault Print(const LabelContent& label) = 0;
};

// A CUPS queue, through the print service's own client (lp, of cups-client):
// one job per label, its exit status and message say whether CUPS took it,
// and a print service that hangs is given up on after kAnswerMs. A pdf job
// is a page of the label's size; a zpl job goes raw (-o raw), to a queue
// without a driver. CUPS_SERVER and the user's client.conf name the server.
class CupsLabelPrinter : public LabelPrinter {
public:
    static constexpr int kAnswerMs = 15000;

    CupsLabelPrinter(QString queue, LabelFormat format, LabelSize size);
    LabelFault Print(const LabelContent& label) override;

private:
    const QString queue_;
    const LabelFormat format_;
    const LabelSize size_;
};

// Writes the labels to a PDF file, one label a page, replacing it whole.
LabelFault SaveLabelPdf(const QString& path, const std::vector<LabelContent>& labels, const LabelSize& size);

}  // namespace beacon
