// Small widget classes that add the events the window handles (double-clicks,
// the link label's hover and click) to Qt's controls.
#pragma once

#include <QLabel>
#include <QStatusBar>
#include <QUrl>

class TLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void dblClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

class TStatusBar : public QStatusBar {
    Q_OBJECT
public:
    using QStatusBar::QStatusBar;
signals:
    void dblClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// A label drawn as a link: blue while hovered, a click opens its address in
// the default browser.
class TCnAALinkLabel : public QLabel {
    Q_OBJECT
public:
    TCnAALinkLabel(const QString& text, const QUrl& url, QWidget* parent);
    const QUrl& Url() const { return url_; }
    bool Hovered() const { return hovered_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void SetHovered(bool hovered);
    QUrl url_;
    bool hovered_ = false;
};
