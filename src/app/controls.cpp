#include "controls.hpp"

#include <QDesktopServices>
#include <QMouseEvent>

namespace beacon {

DoubleClickFilter::DoubleClickFilter(QWidget* watched) : QObject(watched)
{
    watched->installEventFilter(this);
}

bool DoubleClickFilter::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick) emit DoubleClicked();
    return false;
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
