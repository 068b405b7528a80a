/*
 * Sends labels out in two ways: as one print job piped to the lp client, or as a single PDF file
 * of many labels. Both report through LabelFault, where an empty fault means success.
 */
#include "label_printer.hpp"

#include <QProcess>
#include <QSaveFile>

#include "integer_text.hpp"
#include "label_painter.hpp"
#include "label_zpl.hpp"

namespace beacon {

std::optional<LabelFormat> FindLabelFormat(const Text& name)
{
    if (name == "pdf") return LabelFormat::Pdf;
    if (name == "zpl") return LabelFormat::Zpl;
    return std::nullopt;
}

CupsLabelPrinter::CupsLabelPrinter(QString queue, LabelFormat format, LabelSize size)
    : queue_(std::move(queue)), format_(format), size_(std::move(size))
{
}

// Blocks the calling thread; starting and finishing each have their own limit of kAnswerMs.
LabelFault CupsLabelPrinter::Print(const LabelContent& label)
{
    QByteArray job;
    QStringList arguments{QStringLiteral("-d"), queue_, QStringLiteral("-t"),
                          QString::fromStdString("beacon " + DashedUuid(label.uuid) + " " +
                                                 DecimalText(label.major) + " " + DecimalText(label.minor))};
    if (format_ == LabelFormat::Zpl) {
        job = QByteArray::fromStdString(LabelZpl(label, size_));
        arguments << QStringLiteral("-o") << QStringLiteral("raw");
    } else {
        job = LabelPdf({label}, size_);
        if (job.isEmpty()) return LabelFault::NotDrawn;
    }
    // lp reads the job from its standard input when given no file.
    QProcess lp;
    lp.start(QStringLiteral("lp"), arguments);
    if (!lp.waitForStarted(kAnswerMs)) return {LabelFault::NoLp, lp.errorString()};
    lp.write(job);
    // The end of input tells lp that the job is complete; without it lp would go on reading until
    // the wait ran out.
    lp.closeWriteChannel();
    if (!lp.waitForFinished(kAnswerMs)) {
        lp.kill();
        // Reaps the killed process before its QProcess is destroyed.
        lp.waitForFinished(kAnswerMs);
        return LabelFault::NoAnswer;
    }
    // The exit code means something only after a normal exit, so a crash counts as refused too.
    if (lp.exitStatus() != QProcess::NormalExit || lp.exitCode() != 0) {
        const QString said = QString::fromLocal8Bit(lp.readAllStandardError()).trimmed();
        return {LabelFault::Refused,
                said.isEmpty() ? QStringLiteral("exit status %1").arg(lp.exitCode()) : said};
    }
    return {};
}

LabelFault SaveLabelPdf(const QString& path, const std::vector<LabelContent>& labels, const LabelSize& size)
{
    const QByteArray pdf = LabelPdf(labels, size);
    if (pdf.isEmpty()) return LabelFault::NotDrawn;
    QSaveFile file(path);
    // The steps run in order and stop at the first failure. QSaveFile replaces the target only in
    // commit, so a failed write leaves an earlier file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size() || !file.commit())
        return {LabelFault::Unwritable, file.errorString()};
    return {};
}

}  // namespace beacon
