#include "controls.hpp"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>
#include <algorithm>
#include <limits>

namespace beacon {

void SetUnshapedText(QWidget* widget)
{
    // Only the strategy is set, so the rest of the font stays inherited.
    QFont unshaped;
    unshaped.setStyleStrategy(QFont::StyleStrategy(QFont::PreferDefault | QFont::PreferNoShaping));
    widget->setFont(unshaped);
}

DoubleClickFilter::DoubleClickFilter(QWidget* watched) : QObject(watched)
{
    watched->installEventFilter(this);
}

bool DoubleClickFilter::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick) emit DoubleClicked();
    return false;
}

namespace {

// How Qt's status bar draws its message.
constexpr int kMessageFlags = Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine;

// Characters that reorder the text around them: right-to-left text and
// numbers (a run reaching past the cut would be shown reversed). In a line
// laid out from the left, such characters after a part move nothing in it.
bool Reorders(QChar c)
{
    switch (c.direction()) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
            return true;
        default:
            return false;
    }
}

// The separator of length variants, which Qt's text drawing chooses among by
// the whole text's width.
constexpr QChar kLengthVariants(0x9C);

}  // namespace

StatusLine::StatusLine(QWidget* parent) : QStatusBar(parent)
{
    SetUnshapedText(this);
}

QRect StatusLine::MessageRect() const
{
    return QRect(6, 0, width() - 18, height());
}

QStringView StatusLine::ShownPart(const QString& message) const
{
    // Short messages, and those of a bar with widgets or laid out from the
    // right, as Qt has them.
    constexpr qsizetype kFirstTry = 64;
    if (message.size() <= kFirstTry || layoutDirection() == Qt::RightToLeft ||
        findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly) != nullptr ||
        message.contains(kLengthVariants))
        return message;
    // A part laid out wider than the message's place by a few characters
    // ends where nothing can be seen: whatever follows moves no glyph
    // before it, and the line's height comes from the bar's font.
    const QFontMetrics metrics = fontMetrics();
    const int enough = MessageRect().width() + 4 * metrics.maxWidth();
    const QRect unbounded(0, 0, std::numeric_limits<int>::max() / 2, height());
    // The first part tried is a quarter longer than characters of average
    // width would need, so that one layout is mostly enough.
    const qsizetype guess = enough / std::max(metrics.averageCharWidth(), 1) * 5 / 4;
    qsizetype scanned = 0;  // characters already known not to reorder
    for (qsizetype size = std::max(kFirstTry, guess); size < message.size(); size *= 2) {
        const QStringView part = QStringView(message).left(size);
        if (std::any_of(part.begin() + scanned, part.end(), Reorders)) return message;
        scanned = size;
        if (metrics.boundingRect(unbounded, kMessageFlags, part.toString()).width() > enough) return part;
    }
    return message;
}

void StatusLine::paintEvent(QPaintEvent* event)
{
    const QString message = currentMessage();
    const QStringView shown = ShownPart(message);
    if (shown.size() == message.size()) {
        QStatusBar::paintEvent(event);
        return;
    }
    // As QStatusBar::paintEvent draws a message over a bar without widgets.
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, this);
    painter.setPen(palette().windowText().color());
    painter.drawText(MessageRect(), kMessageFlags, shown.toString());
}

}  // namespace beacon

TCnAALinkLabel::TCnAALinkLabel(const QString& text, const QUrl& url, QWidget* parent)
    : QLabel(text, parent), url_(url)
{
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    SetHovered(false);
}

void TCnAALinkLabel::enterEvent(QEnterEvent* event)
{
    QLabel::enterEvent(event);
    SetHovered(true);
}

void TCnAALinkLabel::leaveEvent(QEvent* event)
{
    QLabel::leaveEvent(event);
    SetHovered(false);
}

void TCnAALinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        QDesktopServices::openUrl(url_);
}

void TCnAALinkLabel::SetHovered(bool hovered)
{
    hovered_ = hovered;
    QPalette p = palette();
    p.setColor(QPalette::WindowText,
               hovered ? QColor(Qt::blue) : parentWidget()->palette().color(QPalette::WindowText));
    setPalette(p);
    QFont f = font();
    f.setUnderline(hovered);
    setFont(f);
}
