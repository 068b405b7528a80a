// Helpers for driving the real window headless.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "form.hpp"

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

template <class T = QWidget>
T* Control(const char* name)
{
    return Form1->findChild<T*>(QString::fromLatin1(name));
}

// The lines of the memo, as shown.
QStringList MemoLines();

// Double-clicks a widget (a text view's viewport where it has one).
void DoubleClick(QWidget* widget);

// Processes events until the condition holds or the time is up; says which.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);
// Processes events for a while.
void Pump(int ms);

// A fresh directory below the system's temp directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    // With a trailing separator.
    const Text& Path() const { return path_; }

private:
    Text path_;
};

// Surroundings for a window under test: config.ini in dir, the given ports,
// device names resolved in dir, and an update server that refuses at once.
beacon::FormEnvironment TestEnvironment(const TempDir& dir,
                                        beacon::PortSnapshot ports = beacon::PortSnapshot());

// A snapshot with one USB serial port of that name.
beacon::PortSnapshot OneUsbPort(const Text& name);
