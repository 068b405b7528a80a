// How the window's text boxes take input: single-line boxes keep one line of
// whatever is pasted or dropped into them, and the port box runs its select
// handler only for entries picked from its list.
#pragma once

#include <QtGlobal>

class QComboBox;
class QString;
class QLineEdit;

namespace beacon {

// A paste or drop into the box keeps its first line: the inserted text is cut
// at its first CR or LF, so a box never holds a line break.
void KeepFirstLineOfInserts(QLineEdit* edit);

// Sets the box's text to the first line of text (a value stored by an older
// build may hold a lone CR).
void SetFirstLine(QLineEdit* edit, const QString& text);

// Where the first CR or LF of text is, or -1.
qsizetype FirstLineBreak(const QString& text);

// Return and Enter typed into the combo box's edit field do nothing: the typed
// text is not an entry picked from the list, and the selection stays as it is.
void IgnoreReturnInEditField(QComboBox* combo);

}  // namespace beacon
