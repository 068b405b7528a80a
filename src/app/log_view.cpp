/*
 * Holds a bounded, editable log of text lines and draws it with word wrap and a selection. Logged
 * lines go through AddLine into shared UTF-8 blocks, while edited lines get strings of their own;
 * both are reached through small records in lines_. Text changes queue one Sync, which brings the
 * scroll range up to date, follows the end if asked and repaints. User edits pass through EditText
 * and Replace, which keep the undo list. Painting, hit testing and scrolling share a cache of
 * layouts keyed by line number, so it must be emptied whenever line numbers, existing text, font
 * or width change.
 */
#include "log_view.hpp"

#include "controls.hpp"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <optional>

namespace beacon {

namespace {

// Lines share blocks of this size; a longer line gets a block of its own.
// Blocks never move or grow, so a logged byte costs its UTF-8 bytes and a
// share of one 12-byte record.
constexpr std::size_t kBlockSize = 16 * 1024;
// Space between the frame and the text, as a plain text edit leaves.
constexpr int kMargin = 4;
// Laid-out lines kept beyond those needed now before the rest are dropped.
constexpr std::size_t kLayoutCacheLimit = 32;

// Splits text at CR LF, a lone LF or a lone CR.
template <typename Emit>
void ForEachLine(QStringView text, Emit take)
{
    // The callback runs at least once: an empty text gives one empty line, and a text ending in a
    // break gives an empty last line. "a\r\nb" gives "a" and "b".
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r')) continue;
        take(text.mid(start, i - start));
        // Steps over the LF of a CR LF pair, which would otherwise count as a second break and add
        // an empty line.
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
        start = i + 1;
    }
    take(text.mid(start));
}

// A scroll bar that repaints for a change of its range, page or value only
// when its picture changes: the handle's place and size, and whether it
// stands at an end. A log that grows keeps its handle at the bottom at its
// least size, and repainting the unchanged bar (gradients, a fill tall
// enough for Qt to spread over threads) cost more than the new text. The
// picture is compared once the changes of a turn are done, so that a range
// set before its value does not count as a move.
class SteadyScrollBar : public QScrollBar {
public:
    SteadyScrollBar() : QScrollBar(Qt::Vertical) {}

protected:
    // The base handler, which would repaint on every change, is deliberately not called. The first
    // change of a turn queues one comparison and later ones join it.
    void sliderChange(SliderChange) override
    {
        if (comparePending_) return;
        comparePending_ = true;
        // The bar is the context object of the queued call, so Qt discards the call if the bar is
        // destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                comparePending_ = false;
                // With nothing painted yet there is no picture to compare with, so the bar
                // repaints.
                if (!painted_ || !(Look() == *painted_)) update();
            },
            Qt::QueuedConnection);
    }
    void paintEvent(QPaintEvent* event) override
    {
        painted_ = Look();
        QScrollBar::paintEvent(event);
    }

private:
    struct Picture {
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Picture& other) const
        {
            return handle == other.handle && atMinimum == other.atMinimum && atMaximum == other.atMaximum;
        }
    };
    // Asks the style for the handle's rectangle under the current range, page and value, so
    // changes too small to move the handle by a pixel compare as equal.
    Picture Look() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                option.sliderPosition == option.minimum, option.sliderPosition == option.maximum};
    }

    bool comparePending_ = false;
    // What the last paint showed (a grab of the bar counts as one: nothing
    // grabs it between a change and its comparison).
    std::optional<Picture> painted_;
};

}  // namespace

// bound is a size in bytes, which DropOldest holds the log to after each AddLine.
LogView::LogView(QWidget* parent, std::size_t bound) : QAbstractScrollArea(parent), bound_(bound)
{
    setVerticalScrollBar(new SteadyScrollBar);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // long lines wrap
    setFocusPolicy(Qt::StrongFocus);
    // Without this attribute Qt would deliver no input method events, and composed text could not
    // be typed into the log.
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    verticalScrollBar()->setSingleStep(1);  // one step is one line
    SetUnshapedText(this);
}

LogView::~LogView() = default;

// Appends the bytes to the newest block and returns where they lie. An empty line takes no space;
// its record has size 0, and the other fields are then not looked at.
LogView::LineRef LogView::Store(const QByteArray& utf8)
{
    const std::size_t size = static_cast<std::size_t>(utf8.size());
    if (size == 0) return {0, 0, 0};
    // A line is never split over two blocks. With 16000 of 16384 bytes used, a line of 500 starts
    // a new block and the remaining 384 bytes stay unused.
    if (blocks_.empty() || blocks_.back().size() + size > blocks_.back().capacity()) {
        blocks_.emplace_back();
        // Reserving the full size now means later appends never reallocate, so the capacity
        // counted in blockBytes_ stays right until the block is dropped.
        blocks_.back().reserve(std::max(size, kBlockSize));
        blockBytes_ += blocks_.back().capacity();
    }
    std::string& block = blocks_.back();
    // The block number counts from the start of the log, not from the front of blocks_, so records
    // stay valid when old blocks go. With firstBlock_ at 3 and two blocks, the newest is number 4,
    // and Line finds it again at index 4 - 3 = 1.
    const LineRef ref{firstBlock_ + static_cast<std::uint32_t>(blocks_.size() - 1),
                      static_cast<std::uint32_t>(block.size()), static_cast<std::uint32_t>(size)};
    block.append(utf8.constData(), size);
    return ref;
}

// Stores a line outside the blocks, for text that does not arrive in log order: edited lines and
// the drop mark. Slots given back by Release are reused before owned_ grows.
LogView::LineRef LogView::Own(const QByteArray& utf8)
{
    const std::size_t size = static_cast<std::size_t>(utf8.size());
    if (size == 0) return {0, 0, 0};
    std::uint32_t slot = 0;
    if (freeOwned_.empty()) {
        slot = static_cast<std::uint32_t>(owned_.size());
        owned_.emplace_back();
    } else {
        slot = freeOwned_.back();
        freeOwned_.pop_back();
    }
    owned_[slot].assign(utf8.constData(), size);
    // For an owned line the second field is the slot in owned_, not a byte offset.
    return {kOwnLine, slot, static_cast<std::uint32_t>(size)};
}

// Gives back an owned line's string; bytes in a block are freed only with the whole block. Call it
// once per record that leaves lines_: a second call would list the slot as free twice and let two
// lines share it.
void LogView::Release(const LineRef& ref)
{
    if (ref.block != kOwnLine || ref.size == 0) return;
    // Swapping with an empty string frees the memory, which clear() would normally keep as
    // capacity.
    std::string().swap(owned_[ref.offset]);
    freeOwned_.push_back(ref.offset);
}

std::size_t LogView::HeldBytes() const
{
    std::size_t owned = 0;
    for (const std::string& line : owned_) owned += line.capacity();
    return blockBytes_ + lines_.size() * sizeof(LineRef) + owned;
}

// An index out of range gives an empty string. Callers rely on this: in an empty log,
// Line(LineCount() - 1) asks for line -1 and gets length 0.
QString LogView::Line(int index) const
{
    if (index < 0 || index >= LineCount()) return {};
    const LineRef& ref = lines_[static_cast<std::size_t>(index)];
    if (ref.size == 0) return {};
    const char* bytes = ref.block == kOwnLine ? owned_[ref.offset].data()
                                              : blocks_[ref.block - firstBlock_].data() + ref.offset;
    return QString::fromUtf8(bytes, static_cast<qsizetype>(ref.size));
}

void LogView::DropOldest()
{
    // Lines are logged in order, so the lines of the oldest block come first;
    // edited and empty lines among them go with them.
    int dropped = 0;
    // The newest block is never dropped, so the line just added survives even when it alone
    // exceeds the bound.
    while (blocks_.size() > 1 && blockBytes_ + lines_.size() * sizeof(LineRef) > bound_) {
        const std::uint32_t block = firstBlock_;
        blockBytes_ -= blocks_.front().capacity();
        blocks_.pop_front();
        ++firstBlock_;
        // Finds one past the last line still stored in the dropped block. Owned and empty lines
        // carry no block number, so they go only if a line of that block follows them: for block
        // 0, owned, block 0, empty, block 1, end is 3 and the empty line stays.
        std::size_t end = 0;
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            const LineRef& ref = lines_[i];
            if (ref.block == kOwnLine || ref.size == 0) continue;
            if (ref.block > block) break;
            end = i + 1;
        }
        // Owned lines must return their slots before their records are erased, or the slots would
        // be lost until Clear.
        for (std::size_t i = 0; i < end; ++i) Release(lines_[i]);
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(end));
        dropped += static_cast<int>(end);
    }
    // A block whose lines were all edited into strings of their own goes without removing a line,
    // so no mark is needed.
    if (dropped == 0) return;
    // The mark takes the first place; an earlier mark went with the lines.
    lines_.push_front(Own(dropMark_.toUtf8()));
    const int shift = dropped - 1;
    for (Position* position : {&anchor_, &caret_}) {
        if (position->line < dropped)
            *position = {};
        else
            position->line -= shift;
    }
    ForgetLayouts();
    QScrollBar* bar = verticalScrollBar();
    // Moves the view by the same shift, so the text on screen stays in place unless it was
    // dropped.
    bar->setValue(std::max(bar->value() - shift, 0));
}

// Adds one line, or several if text holds breaks. The undo list must be emptied here because its
// positions would no longer fit once DropOldest has moved the lines.
void LogView::AddLine(const QString& text)
{
    // Read before DropOldest, which can send both ends of a selection to the start and make it
    // look like none.
    const bool noSelection = anchor_ == caret_;
    ForEachLine(text, [this](QStringView line) { lines_.push_back(Store(line.toUtf8())); });
    DropOldest();
    // Logged lines are not the user's edits: nothing to undo, as before.
    undo_.clear();
    // The caret goes to the end unless the user holds a selection, which
    // stays: appending moves no earlier text.
    if (noSelection && !selecting_) {
        caret_ = {LineCount() - 1, static_cast<int>(Line(LineCount() - 1).size())};
        anchor_ = caret_;
    }
    // New text scrolls the view to the end even if the user had scrolled up; only a drag in
    // progress holds it still. Sync does the scrolling, as the range does not yet include the new
    // lines.
    followEnd_ = !selecting_;
    ScheduleSync();
}

void LogView::Clear()
{
    blocks_.clear();
    blocks_.shrink_to_fit();
    firstBlock_ = 0;
    blockBytes_ = 0;
    lines_.clear();
    lines_.shrink_to_fit();
    // owned_ and freeOwned_ must be emptied together: a free slot number left behind would point
    // past the end of owned_.
    owned_.clear();
    owned_.shrink_to_fit();
    freeOwned_.clear();
    undo_.clear();
    anchor_ = caret_ = {};
    ForgetLayouts();
    followEnd_ = true;
    ScheduleSync();
}

QString LogView::ToPlainText() const
{
    return TextBetween({0, 0},
                       {std::max(LineCount() - 1, 0), static_cast<int>(Line(LineCount() - 1).size())});
}

// Lines are joined with a single LF, whatever break they arrived with. Columns count UTF-16 units,
// as QString does, and a range that is empty or reversed gives an empty string.
QString LogView::TextBetween(Position from, Position to) const
{
    if (lines_.empty() || !(from < to)) return {};
    if (from.line == to.line) return Line(from.line).mid(from.column, to.column - from.column);
    QString text = Line(from.line).mid(from.column);
    for (int line = from.line + 1; line < to.line; ++line) text += QLatin1Char('\n') + Line(line);
    text += QLatin1Char('\n') + Line(to.line).left(to.column);
    return text;
}

QString LogView::SelectedText() const
{
    // The anchor lies after the caret when the user selects backwards, so the two are put in order
    // first.
    return TextBetween(std::min(anchor_, caret_), std::max(anchor_, caret_));
}

void LogView::SelectAll()
{
    anchor_ = {};
    caret_ = {std::max(LineCount() - 1, 0), static_cast<int>(Line(LineCount() - 1).size())};
    viewport()->update();
}

void LogView::Copy() const
{
    const QString text = SelectedText();
    // Copying without a selection leaves the clipboard as it was.
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

// Replaces the range from..to, which must be in order and within the log, and returns the position
// just after the new text. In "hello", replacing columns 1 to 3 with "X\nY" builds "hX\nYlo",
// which becomes the lines "hX" and "Ylo".
LogView::Position LogView::Replace(Position from, Position to, const QString& text)
{
    // An empty log still has a caret at 0,0; this gives that position a line to edit.
    if (lines_.empty()) lines_.push_back({0, 0, 0});
    const QString suffix = Line(to.line).mid(to.column);
    const QString whole = Line(from.line).left(from.column) + text + suffix;
    // The replaced lines give up their own strings before the new ones take
    // theirs; the blocks stay as they are.
    for (int line = from.line; line <= to.line; ++line) Release(lines_[static_cast<std::size_t>(line)]);
    std::vector<LineRef> refs;
    ForEachLine(whole, [&](QStringView line) { refs.push_back(Own(line.toUtf8())); });
    lines_.erase(lines_.begin() + from.line, lines_.begin() + to.line + 1);
    lines_.insert(lines_.begin() + from.line, refs.begin(), refs.end());
    ForgetLayouts();
    ScheduleSync();
    const int last = from.line + static_cast<int>(refs.size()) - 1;
    // The suffix holds no break, so the last new line ends with it. For "Ylo" with suffix "lo" the
    // column is 3 - 2 = 1, just after the "Y".
    return {last, static_cast<int>(Line(last).size() - suffix.size())};
}

void LogView::EditText(const QString& text)
{
    const Position from = std::min(anchor_, caret_);
    const Position to = std::max(anchor_, caret_);
    if (text.isEmpty() && from == to) return;
    // The old text must be read before Replace removes it, since it is what Undo puts back.
    const QString replaced = TextBetween(from, to);
    const Position end = Replace(from, to, text);
    // Records where the new text lies and what it replaced. Typing "xy" over the "b" of "abc"
    // stores columns 1 to 3 and "b", so undoing it turns "axyc" back into "abc".
    undo_.push_back({from, end, replaced});
    anchor_ = caret_ = end;
    EnsureCaretVisible();
}

void LogView::InsertPlainText(const QString& text)
{
    EditText(text);
}

// Takes edits back newest first, so each stored position fits the text as it then stands. It calls
// Replace directly, which records nothing, so there is no redo.
void LogView::Undo()
{
    if (undo_.empty()) return;
    const Edit edit = undo_.back();
    undo_.pop_back();
    anchor_ = caret_ = Replace(edit.from, edit.to, edit.replaced);
    EnsureCaretVisible();
}

int LogView::TopLine() const
{
    return verticalScrollBar()->value();
}

int LogView::TextWidth() const
{
    return std::max(viewport()->width() - 2 * kMargin, 1);
}

// Returns the line's wrapped layout, building it on first use. The reference holds until
// ForgetLayouts or PruneLayouts removes the entry; laying out other lines does not disturb it.
QTextLayout& LogView::Layout(int line) const
{
    auto found = layouts_.find(line);
    if (found != layouts_.end()) return *found->second;
    auto layout = std::make_unique<QTextLayout>(Line(line), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    qreal height = 0;
    layout->beginLayout();
    for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
        row.setLineWidth(TextWidth());
        row.setPosition(QPointF(0, height));
        height += row.height();
    }
    layout->endLayout();
    return *layouts_.emplace(line, std::move(layout)).first->second;
}

int LogView::LineHeight(int line) const
{
    // Rounded up to whole pixels so that the next line, placed below by this height, does not
    // overlap this one.
    return static_cast<int>(std::ceil(Layout(line).boundingRect().height()));
}

void LogView::ForgetLayouts()
{
    layouts_.clear();
}

void LogView::PruneLayouts(int first, int end) const
{
    // Only the lines on screen and the last ones are worth keeping laid out.
    if (layouts_.size() <= kLayoutCacheLimit) return;
    // The bar's maximum is the first line of the last page. Those lines are measured at each
    // UpdateScrollRange, so dropping their layouts would mean rebuilding them for every logged
    // line.
    const int tail = verticalScrollBar()->maximum();
    for (auto it = layouts_.begin(); it != layouts_.end();) {
        const bool keep = (it->first >= first && it->first < end) || it->first >= tail;
        it = keep ? std::next(it) : layouts_.erase(it);
    }
}

void LogView::ScheduleSync()
{
    // However many lines arrive in one turn of the event loop, the scroll
    // range and the picture are brought up to date once.
    if (syncPending_) return;
    syncPending_ = true;
    QMetaObject::invokeMethod(this, &LogView::Sync, Qt::QueuedConnection);
}

void LogView::Sync()
{
    // Cleared first, so that a change made from here on can queue another pass.
    syncPending_ = false;
    // The range must grow before the value is set, because the bar clamps its value to the current
    // range.
    UpdateScrollRange();
    if (followEnd_) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    followEnd_ = false;
    // Kept small even while nothing is painted (a hidden window).
    PruneLayouts(TopLine(), TopLine() + verticalScrollBar()->pageStep());
    viewport()->update();
}

void LogView::UpdateScrollRange()
{
    // The bar counts lines: its largest value is the first line from which
    // the rest fits in the view, found by laying out the last lines only.
    const int available = viewport()->height() - 2 * kMargin;
    // No line is lower than a row of the font (less a pixel for rounding):
    // a line that cannot fit even so is not laid out to find its height.
    const int leastHeight = std::max(fontMetrics().height() - 1, 1);
    int first = LineCount() - 1;
    for (int used = 0; first > 0; --first) {
        used += LineHeight(first);
        if (used + leastHeight > available || used + LineHeight(first - 1) > available) break;
    }
    // An empty log starts the walk at -1; the range then becomes 0 to 0.
    first = std::max(first, 0);
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(std::max(LineCount() - first, 1));
    bar->setRange(0, first);
}

void LogView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const QPalette& pal = palette();
    painter.setPen(pal.color(QPalette::Text));
    const Position from = std::min(anchor_, caret_);
    const Position to = std::max(anchor_, caret_);
    const int top = TopLine();
    int y = kMargin;
    int line = top;
    for (; line < LineCount() && y < viewport()->height(); ++line) {
        QTextLayout& layout = Layout(line);
        QList<QTextLayout::FormatRange> selection;
        if (from < to && from.line <= line && line <= to.line) {
            QTextLayout::FormatRange range;
            range.start = line == from.line ? from.column : 0;
            // A selection that runs on to the next line covers one column past the text, standing
            // for the break. On a line of 5 characters selected from column 2, the length is 5 + 1
            // - 2 = 4.
            range.length =
                (line == to.line ? to.column : static_cast<int>(layout.text().size()) + 1) - range.start;
            range.format.setBackground(pal.brush(QPalette::Highlight));
            range.format.setForeground(pal.brush(QPalette::HighlightedText));
            selection.append(range);
        }
        layout.draw(&painter, QPointF(kMargin, y), selection);
        if (hasFocus() && caret_.line == line)
            layout.drawCursor(&painter, QPointF(kMargin, y), caret_.column);
        y += LineHeight(line);
    }
    // An empty log has no layout to draw a cursor in, so the caret is drawn by hand as a line one
    // row high.
    if (hasFocus() && LineCount() == 0)
        painter.drawLine(kMargin, kMargin, kMargin, kMargin + fontMetrics().height());
    PruneLayouts(top, line);
}

void LogView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Must be read before the range changes: a new width wraps the lines differently and moves the
    // maximum, and a view that stood at the end should stay there.
    const bool atEnd = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    ForgetLayouts();
    UpdateScrollRange();
    if (atEnd) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// The bar moves in lines of differing heights, so the deltas are not pixel distances and the whole
// view is repainted.
void LogView::scrollContentsBy(int, int)
{
    viewport()->update();
}

void LogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        ForgetLayouts();
        ScheduleSync();
    }
}

// Finds the text position nearest to a point in the viewport, walking down from the top line.
// Points above the text count as its first row and points below the last line as that line's last
// row, so a drag outside the view still gives a valid position.
LogView::Position LogView::PositionAt(QPoint point) const
{
    if (lines_.empty()) return {};
    int y = kMargin;
    for (int line = TopLine(); line < LineCount(); ++line) {
        const QTextLayout& layout = Layout(line);
        const int height = LineHeight(line);
        if (point.y() < y + height || line == LineCount() - 1) {
            const int local = std::clamp(point.y() - y, 0, std::max(height - 1, 0));
            for (int i = 0; i < layout.lineCount(); ++i) {
                const QTextLine row = layout.lineAt(i);
                if (local < row.y() + row.height() || i == layout.lineCount() - 1)
                    return {line, row.xToCursor(point.x() - kMargin)};
            }
        }
        y += height;
    }
    // Reached when the bar's value lies past the last line, as it can after Clear and a new line
    // before Sync has run.
    return {LineCount() - 1, static_cast<int>(Line(LineCount() - 1).size())};
}

// Keeping the anchor extends the selection to the new caret; otherwise the anchor follows and the
// selection is gone.
void LogView::MoveCaret(Position to, bool keepAnchor)
{
    caret_ = to;
    if (!keepAnchor) anchor_ = to;
    viewport()->update();
}

void LogView::EnsureCaretVisible()
{
    QScrollBar* bar = verticalScrollBar();
    // The range is updated at once, not left to the queued Sync, since the bar would clamp the new
    // value to the range from before the edit.
    UpdateScrollRange();
    if (caret_.line < bar->value()) {
        bar->setValue(caret_.line);
        return;
    }
    // Scrolls down until the caret's line fits at the bottom.
    const int available = viewport()->height() - 2 * kMargin;
    int top = bar->value();
    int used = 0;
    for (int line = top; line <= caret_.line && line < LineCount(); ++line) used += LineHeight(line);
    while (used > available && top < caret_.line) used -= LineHeight(top++);
    bar->setValue(top);
    viewport()->update();
}

void LogView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    // While this is set, AddLine neither moves the caret nor scrolls to the end, so the text does
    // not slip away under the mouse.
    selecting_ = true;
    MoveCaret(PositionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void LogView::mouseMoveEvent(QMouseEvent* event)
{
    if (!selecting_ || !(event->buttons() & Qt::LeftButton)) return;
    // Dragging past the edge scrolls a line at a time.
    const QPoint at = event->position().toPoint();
    QScrollBar* bar = verticalScrollBar();
    // Scrolling comes before PositionAt, which counts from the new top line, so the selection
    // takes in the line just uncovered.
    if (at.y() < 0) bar->setValue(bar->value() - 1);
    if (at.y() >= viewport()->height()) bar->setValue(bar->value() + 1);
    MoveCaret(PositionAt(at), true);
}

void LogView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) selecting_ = false;
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event)
{
    QAbstractScrollArea::mouseDoubleClickEvent(event);
    emit DblClicked();
}

void LogView::keyPressEvent(QKeyEvent* event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const Position end{std::max(LineCount() - 1, 0), static_cast<int>(Line(LineCount() - 1).size())};
    const int lineEnd = static_cast<int>(Line(caret_.line).size());
    Position to = caret_;
    if (event->matches(QKeySequence::Copy)) {
        Copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
    } else if (event->matches(QKeySequence::Cut)) {
        Copy();
        EditText({});
    } else if (event->matches(QKeySequence::Paste)) {
        EditText(QApplication::clipboard()->text());
    } else if (event->matches(QKeySequence::Undo)) {
        Undo();
    } else if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        if (anchor_ == caret_) {
            const bool back = event->key() == Qt::Key_Backspace;
            if (back && caret_.column > 0)
                anchor_.column--;
            else if (back && caret_.line > 0)
                anchor_ = {caret_.line - 1, static_cast<int>(Line(caret_.line - 1).size())};
            else if (!back && caret_.column < lineEnd)
                anchor_.column++;
            else if (!back && caret_.line + 1 < LineCount())
                anchor_ = {caret_.line + 1, 0};
        }
        EditText({});
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        EditText(QStringLiteral("\n"));
    } else if (event->matches(QKeySequence::MoveToStartOfDocument) ||
               event->matches(QKeySequence::SelectStartOfDocument)) {
        MoveCaret({}, shift);
    } else if (event->matches(QKeySequence::MoveToEndOfDocument) ||
               event->matches(QKeySequence::SelectEndOfDocument)) {
        MoveCaret(end, shift);
    } else {
        switch (event->key()) {
            case Qt::Key_Left:
                to = caret_.column > 0 ? Position{caret_.line, caret_.column - 1}
                     : caret_.line > 0
                         ? Position{caret_.line - 1, static_cast<int>(Line(caret_.line - 1).size())}
                         : caret_;
                break;
            case Qt::Key_Right:
                to = caret_.column < lineEnd         ? Position{caret_.line, caret_.column + 1}
                     : caret_.line + 1 < LineCount() ? Position{caret_.line + 1, 0}
                                                     : caret_;
                break;
            case Qt::Key_Up:
                // Up and Down move by logged lines, not by wrapped rows, and the column is cut to
                // the length of the line reached.
                if (caret_.line > 0)
                    to = {caret_.line - 1,
                          std::min(caret_.column, static_cast<int>(Line(caret_.line - 1).size()))};
                break;
            case Qt::Key_Down:
                if (caret_.line + 1 < LineCount())
                    to = {caret_.line + 1,
                          std::min(caret_.column, static_cast<int>(Line(caret_.line + 1).size()))};
                break;
            case Qt::Key_Home:
                to = {caret_.line, 0};
                break;
            case Qt::Key_End:
                to = {caret_.line, lineEnd};
                break;
            default: {
                const QString text = event->text();
                // Keys that produce no printable text are left unaccepted, so Qt can offer them to
                // the parent widget.
                if (text.isEmpty() || !text.at(0).isPrint()) return event->ignore();
                EditText(text);
                return;
            }
        }
        MoveCaret(to, shift);
        EnsureCaretVisible();
    }
    event->accept();
}

void LogView::inputMethodEvent(QInputMethodEvent* event)
{
    // Committed text takes the same way as typed text, so one commit is one undo step.
    if (!event->commitString().isEmpty()) EditText(event->commitString());
    event->accept();
}

QVariant LogView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
        case Qt::ImEnabled:
            return true;
        // The cursor position below is relative to this text, so both must speak of the caret's
        // line alone.
        case Qt::ImSurroundingText:
            return Line(caret_.line);
        case Qt::ImCursorPosition:
            return caret_.column;
        default:
            return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    // The entries and words of a plain text edit's menu.
    const auto entry = [](const char* text, QKeySequence::StandardKey key) {
        // Looking the words up in the context of Qt's own text control reuses Qt's translations.
        // The shortcut after the tab is only shown; keyPressEvent handles the keys.
        return QCoreApplication::translate("QWidgetTextControl", text) + QLatin1Char('\t') +
               QKeySequence(key).toString(QKeySequence::NativeText);
    };
    QMenu menu(this);
    QAction* undoAction = menu.addAction(entry("&Undo", QKeySequence::Undo), this, &LogView::Undo);
    undoAction->setEnabled(!undo_.empty());
    menu.addSeparator();
    const bool selected = !(anchor_ == caret_);
    menu.addAction(entry("&Copy", QKeySequence::Copy), this, &LogView::Copy)->setEnabled(selected);
    menu.addAction(entry("&Paste", QKeySequence::Paste), this,
                   [this] { EditText(QApplication::clipboard()->text()); })
        ->setEnabled(!QApplication::clipboard()->text().isEmpty());
    menu.addSeparator();
    menu.addAction(entry("Select All", QKeySequence::SelectAll), this, &LogView::SelectAll)
        ->setEnabled(LineCount() > 0);
    // The menu runs its own event loop, so lines can be logged while it is open and the enabled
    // states can go stale. Undo and Copy check for themselves that there is something to act on.
    menu.exec(event->globalPos());
}

void LogView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // The caret is drawn only while the view has focus, so gaining or losing focus needs a
    // repaint.
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

}  // namespace beacon
