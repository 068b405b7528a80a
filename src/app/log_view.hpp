// The window's log box: a multi-line text view made for a log that only
// grows. Lines are kept as UTF-8 in large shared blocks with a small record
// per line, and only the lines on screen are laid out and painted, so a
// logged byte costs little memory and little work. The user may still select,
// copy and type into it as in a plain text edit.
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QTextLayout;

namespace beacon {

class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // A place in the text: a line and a UTF-16 column in it.
    struct Position {
        int line = 0;
        int column = 0;
        friend bool operator==(Position a, Position b) { return a.line == b.line && a.column == b.column; }
        friend bool operator<(Position a, Position b)
        {
            return a.line < b.line || (a.line == b.line && a.column < b.column);
        }
    };

    explicit LogView(QWidget* parent = nullptr);
    ~LogView() override;

    // Adds text as new last line(s); CR LF, a lone LF or a lone CR inside it
    // starts a further line. The view follows the newest line.
    void AddLine(const QString& text);
    void clear();
    QString toPlainText() const;
    int LineCount() const { return static_cast<int>(lines_.size()); }
    QString Line(int index) const;

    // The user's side, as in a plain text edit.
    void insertPlainText(const QString& text);
    void undo();
    void selectAll();
    void copy() const;
    QString SelectedText() const;
    Position Caret() const { return caret_; }
    // The first line shown at the top of the view.
    int TopLine() const;

signals:
    void dblClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Where a line's bytes are: a block and a range in it.
    struct LineRef {
        std::uint32_t block;
        std::uint32_t offset;
        std::uint32_t size;
    };
    // One edit of the user's, kept to be undone: the range the new text took
    // and the text it replaced.
    struct Edit {
        Position from;
        Position to;
        QString replaced;
    };

    LineRef Store(const QByteArray& utf8);
    Position Replace(Position from, Position to, const QString& text);
    void EditText(const QString& text);
    QString TextBetween(Position from, Position to) const;

    QTextLayout& Layout(int line) const;
    int LineHeight(int line) const;
    int TextWidth() const;
    void ForgetLayouts();
    void PruneLayouts(int first, int end) const;
    void ScheduleSync();
    void Sync();
    void UpdateScrollRange();
    Position PositionAt(QPoint point) const;
    void MoveCaret(Position to, bool keepAnchor);
    void EnsureCaretVisible();

    std::vector<std::string> blocks_;
    std::vector<LineRef> lines_;
    std::vector<Edit> undo_;
    Position anchor_;
    Position caret_;
    bool selecting_ = false;
    bool followEnd_ = true;
    bool syncPending_ = false;
    bool caretVisible_ = false;
    // Laid-out lines on and near the screen, dropped when the width, the font
    // or the lines themselves change.
    mutable std::map<int, std::unique_ptr<QTextLayout>> layouts_;
};

}  // namespace beacon
