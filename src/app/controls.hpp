// What the window adds to Qt's controls: text drawn without shaping where
// none is needed, a double-click signal for any widget, a status bar that
// lays out only what of a long message shows, and the link label's hover and
// click.
#pragma once

#include <QLabel>
#include <QStatusBar>
#include <QUrl>

namespace beacon {

// Makes a widget draw its text as the plain controls of Windows draw theirs:
// without OpenType shaping (kerning, ligatures) for the scripts that need
// none, which still get it (Arabic, the Indic scripts...). The font's face
// and size still come from the parent. Shaping was most of what showing a
// received chunk cost in the log and the status bar.
void SetUnshapedText(QWidget* widget);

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

// A status bar for messages and nothing else (no widgets of its own) that
// paints exactly what Qt's paints, but of a long message lays out only the
// part that can show: a received chunk of 2048 bytes is one line there, and
// shaping all of it for the first hundred characters cost the window most of
// its work per chunk. currentMessage() stays the whole message.
class StatusLine : public QStatusBar {
    Q_OBJECT
public:
    explicit StatusLine(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Where Qt's status bar puts its message when it holds no widgets.
    QRect MessageRect() const;
    // The start of message that reaches well beyond the message's place, or
    // all of it when no shorter part is sure to look the same.
    QStringView ShownPart(const QString& message) const;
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
