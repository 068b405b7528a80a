#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>

#include "app_testkit.hpp"
#include "log_view.hpp"

using beacon::LogView;

namespace {

class LogViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        view_.resize(200, 100);
        view_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
    }
    QStringList Lines() const { return view_.ToPlainText().split(QLatin1Char('\n')); }
    // The point of a column in a line, for a view scrolled to the top.
    QPoint At(int line, int column)
    {
        const int height = view_.fontMetrics().height();
        return {4 + view_.fontMetrics().horizontalAdvance(view_.Line(line).left(column)),
                4 + line * height + height / 2};
    }
    void Drag(QPoint from, QPoint to)
    {
        QWidget* port = view_.viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, from);
        QMouseEvent move(QEvent::MouseMove, to, port->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(port, &move);
        QTest::mouseRelease(port, Qt::LeftButton, {}, to);
    }
    LogView view_;
};

struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// What the screen shows of a widget: its part of the window's backing store.
QImage OnScreen(QWidget* widget)
{
    const QPoint at = widget->mapTo(widget->window(), QPoint(0, 0));
    return widget->screen()
        ->grabWindow(widget->window()->winId(), at.x(), at.y(), widget->width(), widget->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// What a paint of the widget as it stands shows.
QImage Fresh(QWidget* widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

TEST_F(LogViewTest, AddedTextSplitsIntoLinesAtEachKindOfBreak)
{
    const struct {
        const char* name;
        QStringList added;
        QStringList lines;
    } cases[] = {
        {"one line", {"OK"}, {"OK"}},
        {"empty text is an empty line", {"a", "", "b"}, {"a", "", "b"}},
        {"CR LF", {"a\r\nb"}, {"a", "b"}},
        {"lone LF", {"a\nb"}, {"a", "b"}},
        {"lone CR", {"a\rb"}, {"a", "b"}},
        {"LF CR is two breaks", {"a\n\rb"}, {"a", "", "b"}},
        {"a trailing break ends in an empty line", {"a\r\n"}, {"a", ""}},
        {"Chinese", {QStringLiteral("蓝牙：OK")}, {QStringLiteral("蓝牙：OK")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view_.Clear();
        for (const QString& text : c.added) view_.AddLine(text);
        EXPECT_EQ(Lines(), c.lines);
        EXPECT_EQ(view_.LineCount(), c.lines.size());
    }
}

TEST_F(LogViewTest, ViewFollowsTheLastLineAndWrapsLongOnes)
{
    QScrollBar* bar = view_.verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());  // always on, even when empty
    for (int i = 0; i < 50; ++i) view_.AddLine(QStringLiteral("line %1").arg(i));
    QCoreApplication::processEvents();
    const int fitting = view_.LineCount() - bar->maximum();
    EXPECT_GT(fitting, 1);
    EXPECT_EQ(bar->value(), bar->maximum());

    // Scrolled up by the user, the view goes back to the newest line when one comes.
    bar->setValue(0);
    view_.AddLine(QString(300, QLatin1Char('x')));  // wraps into more rows than the view shows
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->maximum(), view_.LineCount() - 1);
    EXPECT_EQ(view_.TopLine(), view_.LineCount() - 1);
    EXPECT_EQ(view_.Line(50).size(), 300);

    // A narrower view wraps more: fewer lines fit, and it still shows the end.
    view_.AddLine(QStringLiteral("last"));
    view_.resize(120, 100);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    view_.Clear();
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_EQ(view_.ToPlainText(), QString());
}

TEST_F(LogViewTest, MouseSelectionAcrossLinesIsCopied)
{
    view_.AddLine(QStringLiteral("first line\r\nsecond line\r\nthird"));
    QCoreApplication::processEvents();
    view_.verticalScrollBar()->setValue(0);
    Drag(At(0, 6), At(1, 6));
    EXPECT_EQ(view_.SelectedText(), QStringLiteral("line\nsecond"));
    QApplication::clipboard()->clear();
    QTest::keyClick(&view_, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("line\nsecond"));

    // A line logged meanwhile keeps the selection.
    view_.AddLine(QStringLiteral("more"));
    EXPECT_EQ(view_.SelectedText(), QStringLiteral("line\nsecond"));
    QTest::keyClick(&view_, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view_.SelectedText(), QStringLiteral("first line\nsecond line\nthird\nmore"));
}

TEST_F(LogViewTest, ContextMenuCopiesAndSelectsAll)
{
    view_.AddLine(QStringLiteral("a\r\nb"));
    QStringList entries;
    const auto openMenuAndPick = [&](const QString& prefix) {
        QTimer::singleShot(0, [&, prefix] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            entries.clear();
            for (QAction* action : menu->actions())
                if (!action->isSeparator()) entries << action->text().section(QLatin1Char('\t'), 0, 0);
            for (QAction* action : menu->actions())
                if (action->text().startsWith(prefix) && action->isEnabled()) action->trigger();
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                                view_.viewport()->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(view_.viewport(), &event);
    };
    openMenuAndPick(QStringLiteral("Select All"));
    EXPECT_TRUE(entries.contains(QStringLiteral("&Copy")));
    EXPECT_EQ(view_.SelectedText(), QStringLiteral("a\nb"));
    QApplication::clipboard()->clear();
    openMenuAndPick(QStringLiteral("&Copy"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("a\nb"));
}

TEST_F(LogViewTest, TypingGoesAtTheCaretAndOnlyTypingIsUndone)
{
    view_.AddLine(QStringLiteral("abc\r\ndef"));
    QCoreApplication::processEvents();
    view_.verticalScrollBar()->setValue(0);
    QTest::mouseClick(view_.viewport(), Qt::LeftButton, {}, At(0, 1));
    QTest::keyClicks(&view_, "XY");
    QTest::keyClick(&view_, Qt::Key_Backspace);
    QTest::keyClick(&view_, Qt::Key_Return);
    EXPECT_EQ(Lines(), QStringList({"aX", "bc", "def"}));
    view_.Undo();
    view_.Undo();
    EXPECT_EQ(Lines(), QStringList({"aXYbc", "def"}));
    view_.AddLine(QStringLiteral("logged"));
    view_.Undo();  // a logged line is no edit, and ends what can be undone
    EXPECT_EQ(Lines(), QStringList({"aXYbc", "def", "logged"}));
}

TEST_F(LogViewTest, LinesOfOneTurnArePaintedOnce)
{
    PaintCounter counter;
    QCoreApplication::processEvents();
    view_.viewport()->installEventFilter(&counter);
    for (int i = 0; i < 200; ++i) view_.AddLine(QStringLiteral("OK+Set:%1").arg(i));
    // The queued update, then the paint it asks for, then nothing more.
    for (int turn = 0; turn < 4; ++turn) QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 1);
    EXPECT_EQ(view_.TopLine(), view_.verticalScrollBar()->maximum());
}

// A growing log keeps its scroll bar's handle at the bottom at its least
// size: the bar is not repainted for that, yet the screen always shows it as
// it stands, also once the handle moves.
TEST_F(LogViewTest, ScrollBarIsRepaintedOnlyWhenItsPictureChanges)
{
    QScrollBar* bar = view_.verticalScrollBar();
    const auto settle = [] {
        for (int turn = 0; turn < 4; ++turn) QCoreApplication::processEvents();
    };
    for (int i = 0; i < 500; ++i) view_.AddLine(QStringLiteral("OK+Set:%1").arg(i));
    settle();
    PaintCounter counter;
    bar->installEventFilter(&counter);
    for (int chunk = 0; chunk < 5; ++chunk) {
        for (int i = 0; i < 50; ++i) view_.AddLine(QStringLiteral("OK+Set:%1").arg(i));
        settle();
    }
    EXPECT_EQ(counter.paints, 0);
    EXPECT_EQ(OnScreen(bar), Fresh(bar));

    const QImage atEnd = OnScreen(bar);
    const struct {
        const char* name;
        std::function<void()> change;
    } moves[] = {
        {"scrolled to the top", [&] { bar->setValue(0); }},
        {"a step down", [&] { bar->setValue(1); }},
        {"back at the end by a new line", [&] { view_.AddLine(QStringLiteral("new")); }},
        {"the range set before the value",
         [&] {
             bar->setRange(0, bar->maximum() / 2);
             bar->setValue(bar->maximum());
         }},
        {"a log short enough to need no scrolling", [&] { view_.Clear(); }},
    };
    for (const auto& move : moves) {
        SCOPED_TRACE(move.name);
        move.change();
        settle();
        EXPECT_EQ(OnScreen(bar), Fresh(bar));
    }
    EXPECT_NE(OnScreen(bar), atEnd);
}

// Typing into a logged line gives that line a copy of its own, once: the
// blocks of logged text do not grow by the whole line at each key or undo.
TEST_F(LogViewTest, EditsDoNotGrowTheLoggedBlocks)
{
    const QString logged(2000, QLatin1Char('x'));
    view_.AddLine(logged);
    view_.AddLine(QStringLiteral("next"));
    QCoreApplication::processEvents();
    const std::size_t held = view_.HeldBytes();
    view_.verticalScrollBar()->setValue(0);
    QTest::mouseClick(view_.viewport(), Qt::LeftButton, {}, At(0, 5));
    for (int i = 0; i < 50; ++i) QTest::keyClick(&view_, Qt::Key_A);
    EXPECT_EQ(view_.Line(0), logged.left(5) + QString(50, QLatin1Char('a')) + logged.mid(5));
    const std::size_t oneCopy = 2 * (logged.size() + 50);
    EXPECT_LE(view_.HeldBytes(), held + oneCopy);
    for (int i = 0; i < 50; ++i) view_.Undo();
    EXPECT_EQ(Lines(), QStringList({logged, "next"}));
    EXPECT_LE(view_.HeldBytes(), held + oneCopy);
}

// A log that never stops keeps its newest lines behind the mark in memory
// that stays flat, and a selection among the lines kept keeps its text.
TEST(LogViewBound, OldestLinesGoBehindAMarkAndMemoryStaysFlat)
{
    const std::size_t bound = 256 * 1024;
    LogView view(nullptr, bound);
    view.SetDropMark(QStringLiteral("[dropped]"));
    int logged = 0;
    const auto log = [&](int count) {
        for (int i = 0; i < count; ++i) view.AddLine(QStringLiteral("line %1").arg(logged++));
    };
    log(5000);
    EXPECT_EQ(view.Line(0), QStringLiteral("line 0"));
    log(100000);
    ASSERT_EQ(view.Line(0), QStringLiteral("[dropped]"));
    // The mark, then every line from the first kept to the newest.
    const int first = view.Line(1).mid(5).toInt();
    EXPECT_GT(first, 0);
    EXPECT_EQ(view.LineCount(), logged - first + 1);
    EXPECT_EQ(view.Line(view.LineCount() - 1), QStringLiteral("line %1").arg(logged - 1));
    EXPECT_LE(view.HeldBytes(), bound + 64);

    QTest::keyClick(&view, Qt::Key_Home, Qt::ShiftModifier);  // selects the newest line
    const QString selected = view.SelectedText();
    EXPECT_EQ(selected, QStringLiteral("line %1").arg(logged - 1));
    log(2000);
    EXPECT_EQ(view.SelectedText(), selected);
    log(100000);  // that line goes too
    EXPECT_EQ(view.SelectedText(), QString());
    EXPECT_EQ(view.Line(0), QStringLiteral("[dropped]"));
    EXPECT_LE(view.HeldBytes(), bound + 64);
}
