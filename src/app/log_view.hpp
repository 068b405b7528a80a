// The window's log box: a multi-line text view made for a log that only
// grows. Logged lines are kept as UTF-8 in large shared blocks that are only
// ever appended to, with a small record per line, and only the lines on
// screen are laid out and painted, so a logged byte costs little memory and
// little work. A line the user edits moves to a string of its own, so typing
// never adds to the blocks. Once the blocks hold more than the bound, the
// oldest go with their lines and a mark line stands in front. The user may
// still select, copy and type into it as in a plain text edit.
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <deque>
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

    // A stream that never stops adds about 580 MB of log an hour; this much
    // of it is kept (the blocks of logged lines and their records).
    static constexpr std::size_t kDefaultBound = 64 * 1024 * 1024;

    explicit LogView(QWidget* parent = nullptr, std::size_t bound = kDefaultBound);
    ~LogView() override;

    // Adds text as new last line(s); CR LF, a lone LF or a lone CR inside it
    // starts a further line. The view follows the newest line.
    void AddLine(const QString& text);
    void Clear();
    QString ToPlainText() const;
    int LineCount() const { return static_cast<int>(lines_.size()); }
    QString Line(int index) const;
    // The first line once the oldest lines were dropped for the bound.
    void SetDropMark(const QString& mark) { dropMark_ = mark; }
    // Bytes held for the text: the blocks, the records and the edited lines.
    std::size_t HeldBytes() const;

    // The user's side, as in a plain text edit.
    void InsertPlainText(const QString& text);
    void Undo();
    void SelectAll();
    void Copy() const;
    QString SelectedText() const;
    Position Caret() const { return caret_; }
    // The first line shown at the top of the view.
    int TopLine() const;

signals:
    void DblClicked();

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
    // Where a line's bytes are: a range in a block of logged lines (blocks
    // are numbered from the first ever made), or, with block kOwnLine, the
    // string owned_[offset]. An empty line has size 0 and no bytes anywhere.
    struct LineRef {
        std::uint32_t block;
        std::uint32_t offset;
        std::uint32_t size;
    };
    static constexpr std::uint32_t kOwnLine = 0xFFFFFFFF;
    // One edit of the user's, kept to be undone: the range the new text took
    // and the text it replaced.
    struct Edit {
        Position from;
        Position to;
        QString replaced;
    };

    // A logged line, appended to the blocks.
    LineRef Store(const QByteArray& utf8);
    // A line of its own (edited by the user, or the mark), and its release.
    LineRef Own(const QByteArray& utf8);
    void Release(const LineRef& ref);
    // Drops the oldest blocks and their lines while more than the bound is held.
    void DropOldest();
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

    const std::size_t bound_;
    QString dropMark_;
    std::deque<std::string> blocks_;
    std::uint32_t firstBlock_ = 0;  // the number of blocks_.front()
    std::size_t blockBytes_ = 0;    // room the blocks hold
    std::deque<LineRef> lines_;
    std::vector<std::string> owned_;
    std::vector<std::uint32_t> freeOwned_;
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
