// What the window adds to Qt's controls: a double-click signal for any
// widget, and the link label's hover and click.
#pragma once

#include <QLabel>
#include <QUrl>

namespace beacon {

// Watches one widget (its parent) and signals each double-click on it; the
// widget handles the click as it would anyway.
class DoubleClickFilter : public QObject {
    Q_OBJECT
public:
    explicit DoubleClickFilter(QWidget* watched);
signals:
    void DoubleClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace beacon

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
