// A label drawn with QPainter on any paint device: a PDF page for a printer
// or a file, a QImage for a window's preview, or a QPrinter. Drawing needs a
// QGuiApplication (fonts); fonts-wqy-microhei gives Chinese names their glyphs.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <vector>

#include "label.hpp"

class QPainter;

namespace beacon {

// Draws the label over target (device coordinates), white behind it, the
// parts where size's layout puts them.
void DrawLabel(QPainter& painter, const QRectF& target, const LabelContent& label, const LabelSize& size);

// The label as an image of dotsPerMm dots a millimetre (8: a 203 dpi label
// printer's own dots), for a preview.
QImage LabelImage(const LabelContent& label, const LabelSize& size, double dotsPerMm = 8);

// The labels as one PDF, a page of the label's size each; empty when no
// label is given or the PDF cannot be drawn.
QByteArray LabelPdf(const std::vector<LabelContent>& labels, const LabelSize& size);

// Whether this process can draw labels: a QGuiApplication runs.
bool CanDrawLabels();

}  // namespace beacon
