// Helpers for driving the real window headless.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QTimer>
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
