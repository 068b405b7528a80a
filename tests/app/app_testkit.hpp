// Helpers for driving the real window headless.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "form.hpp"
#include "test_support.hpp"

// Answers every modal message box that opens while it lives: records what
// the box showed and clicks its first button.
class BoxAnswerer {
public:
    struct Seen {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QSize size;
        bool okInside;  // the OK button lies within the box
    };
    BoxAnswerer();
    ~BoxAnswerer();
    const std::vector<Seen>& Boxes() const { return boxes_; }

private:
    QTimer timer_;
    std::vector<Seen> boxes_;
};

// The main window under test: the one that exists (tests make one at a time).
TForm1* FormUnderTest();

template <class T = QWidget>
T* Control(const char* name)
{
    return FormUnderTest()->findChild<T*>(QString::fromLatin1(name));
}

// The lines of the memo, as shown.
QStringList MemoLines();

// Double-clicks a widget (a text view's viewport where it has one).
void DoubleClick(QWidget* widget);

using beacon::testsupport::Pump;
using beacon::testsupport::ServePosted;
using beacon::testsupport::TempDir;
using beacon::testsupport::WaitUntil;
using beacon::testsupport::WaitWithoutServing;

// Surroundings for a window under test: config.ini in dir, the given ports,
// device names resolved in dir. No update check starts unless a test starts it.
beacon::FormEnvironment TestEnvironment(const TempDir& dir,
                                        beacon::PortSnapshot ports = beacon::PortSnapshot());

// A snapshot with one USB serial port of that name.
beacon::PortSnapshot OneUsbPort(const Text& name);
