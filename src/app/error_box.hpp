// The standard error box, and the guard every event handler runs in, so that
// no exception crosses Qt's event dispatch.
#pragma once

#include <QApplication>
#include <QString>

#include "errors.hpp"

// The executable's name up to its first full stop, the rest in lower case.
QString ApplicationTitle();

// The window the boxes below open over, modal; none before it is set and
// after it is destroyed.
void SetBoxOwner(QWidget* owner);

// The plain message dialog: the text as it stands, no icon, the
// application's title, one OK button; modal over the main window. A text of
// many lines scrolls inside a box that fits the screen.
void ShowMessage(const QString& text);

// Shows the message (with a full stop added) with an error icon and OK.
void ShowException(const Exception& e);

// Shows the exception being handled: an Exception with its message, anything
// else with an empty one.
void ShowCurrentException();

template <class F>
void Guarded(F&& handler)
{
    try {
        handler();
    } catch (...) {
        ShowCurrentException();
    }
}

// Last line of defence for events that reach no handler guard.
namespace beacon {

class Application : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace beacon
