#include "controls.hpp"

#include <QDesktopServices>
#include <QMouseEvent>

void TLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    QLabel::mouseDoubleClickEvent(event);
    emit dblClicked();
}

void TStatusBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    QStatusBar::mouseDoubleClickEvent(event);
    emit dblClicked();
}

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
