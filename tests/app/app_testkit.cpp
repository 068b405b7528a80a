#include "app_testkit.hpp"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QtTest/QTest>

BoxAnswerer::BoxAnswerer()
{
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        boxes_.push_back({box->windowTitle(), box->text(), box->icon()});
        box->buttons().first()->click();
    });
    timer_.start();
}

BoxAnswerer::~BoxAnswerer()
{
    timer_.stop();
}

QStringList MemoLines()
{
    return Form1->Memo1->toPlainText().split(QLatin1Char('\n'));
}

void DoubleClick(QWidget* widget)
{
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) widget = area->viewport();
    QTest::mouseDClick(widget, Qt::LeftButton);
}
