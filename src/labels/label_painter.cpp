/*
 * Paints a label onto a paint device and wraps that painting twice, into an in-memory image and
 * into a PDF with a page per label. Both wrappers hand DrawLabel a target rectangle in device
 * units; it scales the layout's millimetres to that rectangle, so one layout serves each
 * resolution. The QR code is filled as rectangles, and each line of words is fitted to its own
 * box. Nothing is kept between calls, and CanDrawLabels tells whether the application object that
 * text needs exists.
 */
#include "label_painter.hpp"

#include <QBuffer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <cmath>

#include "qr_code.hpp"

namespace beacon {

namespace {

// Chinese names need a CJK font; the first one installed is taken.
const QStringList kFamilies = {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                               QStringLiteral("Droid Sans Fallback"), QStringLiteral("sans-serif")};
// PDF pages are drawn at this resolution: small text keeps its shape.
constexpr int kPdfDotsPerInch = 1200;
// A line's text is made smaller to fit its width down to this share of its
// height, and cut short with an ellipsis beyond.
constexpr double kSmallestShare = 0.45;

// When the text cannot be encoded the box stays white, and DrawLabel still draws the words.
void DrawQr(QPainter& painter, const QRectF& box, const Text& text, bool raster)
{
    const std::optional<QrCode> code = EncodeQr(text);
    if (!code) return;
    // A quiet zone of two modules inside the box (the label's margin adds more).
    double module = std::min(box.width(), box.height()) / (code->width + 4);
    // On pixels, whole pixels a module keep the edges sharp for a reader.
    if (raster && module >= 1) module = std::floor(module);
    // What the rounding leaves over is shared by both sides. A 29-module code in a 136-pixel box
    // gives 136 / 33 = 4.12, floored to 4, so the code is 116 pixels wide with 10 free on each
    // side.
    const QPointF origin(box.x() + (box.width() - module * code->width) / 2,
                         box.y() + (box.height() - module * code->width) / 2);
    QPainterPath dark;
    for (int y = 0; y < code->width; ++y) {
        // Each run of dark modules in a row is one rectangle.
        for (int x = 0; x < code->width;) {
            if (!code->Dark(x, y)) {
                ++x;
                continue;
            }
            // The loop leaves x one past the run, so x - start is its length. The bound is tested
            // first because Dark does not check its arguments.
            const int start = x;
            while (x < code->width && code->Dark(x, y)) ++x;
            dark.addRect(
                QRectF(origin.x() + start * module, origin.y() + y * module, (x - start) * module, module));
        }
    }
    // Under the winding rule a point covered twice stays dark; the default odd-even rule would
    // clear it.
    dark.setFillRule(Qt::WindingFill);
    painter.fillPath(dark, Qt::black);
}

// Fits the text in three steps: to the box's height, then to its width by a smaller size, then by
// cutting it short.
void DrawLine(QPainter& painter, const QRectF& box, const QString& text, bool bold)
{
    QFont font;
    font.setFamilies(kFamilies);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    // The letters' line (ascent and descent) fills the box's height.
    font.setPixelSize(std::max(1, static_cast<int>(box.height())));
    const double lineHeight = QFontMetricsF(font, painter.device()).height();
    // The first size was only a trial to measure the font. If a 36-pixel box measures 45 high, 36
    // * 36 / 45 = 28.8 gives size 28. Qt needs a pixel size above zero, hence the floor of 1.
    const int fitted = std::max(1, static_cast<int>(box.height() * box.height() / lineHeight));
    font.setPixelSize(fitted);
    const double advance = QFontMetricsF(font, painter.device()).horizontalAdvance(text);
    if (advance > box.width()) {
        // With size 28, a width of 148 and an advance of 400 this gives 10, below the smallest
        // share of 12, so 12 is used and the ellipsis does the rest.
        const int narrower = static_cast<int>(fitted * box.width() / advance);
        font.setPixelSize(std::max(narrower, std::max(1, static_cast<int>(fitted * kSmallestShare))));
    }
    // Measured afresh, since metrics do not follow later changes to the font. Text that fits comes
    // back from elidedText unchanged.
    const QFontMetricsF metrics(font, painter.device());
    painter.setFont(font);
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(text, Qt::ElideRight, box.width()));
}

}  // namespace

void DrawLabel(QPainter& painter, const QRectF& target, const LabelContent& label, const LabelSize& size)
{
    painter.save();
    // Each axis has its own scale, so a target of other proportions stretches the boxes; the QR
    // code stays square because it goes by the shorter side.
    const double sx = target.width() / size.widthMm;
    const double sy = target.height() / size.heightMm;
    const auto place = [&](const LabelBox& box) {
        return QRectF(target.x() + box.x * sx, target.y() + box.y * sy, box.width * sx, box.height * sy);
    };
    painter.fillRect(target, Qt::white);
    const bool raster = painter.device()->devType() == QInternal::Image;
    painter.setRenderHint(QPainter::Antialiasing, false);
    DrawQr(painter, place(size.qr), LabelQrText(label), raster);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setPen(Qt::black);
    // The index is also the LabelLine value, so the layout's boxes must keep the order of that
    // enum.
    for (std::size_t i = 0; i < size.lines.size(); ++i) {
        const auto line = static_cast<LabelLine>(i);
        const Text text = LabelLineText(label, line);
        if (!text.empty())
            DrawLine(painter, place(size.lines[i]), QString::fromStdString(text), line == LabelLine::Name);
    }
    painter.restore();
}

QImage LabelImage(const LabelContent& label, const LabelSize& size, double dotsPerMm)
{
    // A 40x30 label at 8 dots a millimetre is 320 by 240 pixels. They start uninitialised;
    // DrawLabel's white fill covers them.
    QImage image(static_cast<int>(std::lround(size.widthMm * dotsPerMm)),
                 static_cast<int>(std::lround(size.heightMm * dotsPerMm)), QImage::Format_RGB32);
    image.setDotsPerMeterX(static_cast<int>(std::lround(dotsPerMm * 1000)));
    image.setDotsPerMeterY(static_cast<int>(std::lround(dotsPerMm * 1000)));
    QPainter painter(&image);
    DrawLabel(painter, QRectF(image.rect()), label, size);
    return image;
}

QByteArray LabelPdf(const std::vector<LabelContent>& labels, const LabelSize& size)
{
    if (labels.empty()) return {};
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        // ExactMatch keeps the label's own measures instead of snapping to a standard paper size
        // near them.
        writer.setPageSize(QPageSize(QSizeF(size.widthMm, size.heightMm), QPageSize::Millimeter,
                                     QString::fromLatin1(size.name), QPageSize::ExactMatch));
        // Without margins, the writer's width and height below span the whole page.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(kPdfDotsPerInch);
        writer.setCreator(QStringLiteral("beacon-provision"));
        QPainter painter;
        if (!painter.begin(&writer)) return {};
        for (std::size_t i = 0; i < labels.size(); ++i) {
            // Beginning the painter already opened the first page.
            if (i > 0) writer.newPage();
            DrawLabel(painter, QRectF(0, 0, writer.width(), writer.height()), labels[i], size);
        }
        if (!painter.end()) return {};
    }
    return pdf;
}

bool CanDrawLabels()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

}  // namespace beacon
