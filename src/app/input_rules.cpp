#include "input_rules.hpp"

#include <QAbstractItemView>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>

namespace beacon {

namespace {

// Eats Return and Enter while the list is closed; keys inside the open list
// go to the list's view, not here, so picking with the keyboard still works.
class ReturnFilter : public QObject {
public:
    explicit ReturnFilter(QComboBox* combo) : QObject(combo), combo_(combo) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        if (combo_->view() != nullptr && combo_->view()->isVisible()) return false;
        return event->type() == QEvent::KeyPress;
    }

private:
    QComboBox* combo_;
};

}  // namespace

qsizetype FirstLineBreak(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\r') || text[i] == QLatin1Char('\n')) return i;
    }
    return -1;
}

void KeepFirstLineOfInserts(QLineEdit* edit)
{
    // textEdited follows every change made by the user (typing, paste, drop,
    // undo) with the cursor just after the inserted text. The box held no line
    // break before, so its first one lies in what was just inserted, and the
    // rest of the insert runs from there to the cursor.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
        const qsizetype cut = FirstLineBreak(text);
        if (cut < 0) return;
        const qsizetype insertEnd = qMax<qsizetype>(edit->cursorPosition(), cut + 1);
        // Removing through the box keeps its undo history: one undo brings
        // back the text as it was before the paste.
        edit->setSelection(static_cast<int>(cut), static_cast<int>(insertEnd - cut));
        edit->del();
        const qsizetype stray = FirstLineBreak(edit->text());
        if (stray >= 0) edit->setText(edit->text().left(stray));
    });
}

void SetFirstLine(QLineEdit* edit, const QString& text)
{
    const qsizetype cut = FirstLineBreak(text);
    edit->setText(cut < 0 ? text : text.left(cut));
}

void IgnoreReturnInEditField(QComboBox* combo)
{
    auto* filter = new ReturnFilter(combo);
    combo->installEventFilter(filter);
    if (combo->lineEdit() != nullptr) combo->lineEdit()->installEventFilter(filter);
}

}  // namespace beacon
