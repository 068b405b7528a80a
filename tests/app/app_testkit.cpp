/*
 * Drives the window under test from outside and prepares what it starts with. BoxAnswerer works
 * from a timer, so it can record and click a modal box while the code that opened the box is still
 * blocked. The other helpers look up the live window among the application's top-level widgets,
 * read its memo, send it mouse events or build the port data for its environment.
 */
#include "app_testkit.hpp"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QListView>
#include <QPushButton>
#include <QStringListModel>
#include <QtTest/QTest>
#include <cstdlib>
#include <filesystem>

BoxAnswerer::BoxAnswerer()
{
    // A modal box runs its own event loop, in which this timer still fires.
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) return;
        QAbstractButton* ok = nullptr;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes_.push_back({box->windowTitle(), box->text(), box->icon(), box->size(), false});
            ok = box->buttons().first();
        } else if (auto* view = modal->findChild<QListView*>(QStringLiteral("LongMessageText"))) {
            // The scrolling box for long texts: its lines joined as given.
            const auto* lines = qobject_cast<QStringListModel*>(view->model());
            boxes_.push_back({modal->windowTitle(), lines->stringList().join(QLatin1Char('\n')),
                              QMessageBox::NoIcon, modal->size(), false});
            ok = modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        } else {
            return;
        }
        const QRect okArea(ok->mapTo(modal, QPoint(0, 0)), ok->size());
        // Filled in before the click below, because the click closes the box and the button would
        // then no longer count as visible.
        boxes_.back().okInside = ok->isVisible() && modal->rect().contains(okArea);
        ok->click();
    });
    timer_.start();
}

BoxAnswerer::~BoxAnswerer()
{
    timer_.stop();
}

TForm1* FormUnderTest()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<TForm1*>(widget)) return form;
    }
    return nullptr;
}

QStringList MemoLines()
{
    // Needs a live window. An empty memo gives a list with one empty string, not an empty list.
    return FormUnderTest()->Memo1->ToPlainText().split(QLatin1Char('\n'));
}

void DoubleClick(QWidget* widget)
{
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) widget = area->viewport();
    // As a real double-click: press, release, then the second press as a
    // double-click and its release, so no button is left held.
    QTest::mouseClick(widget, Qt::LeftButton);
    QTest::mouseDClick(widget, Qt::LeftButton);
    QTest::mouseRelease(widget, Qt::LeftButton);
}

beacon::FormEnvironment TestEnvironment(const TempDir& dir, beacon::PortSnapshot ports)
{
    beacon::FormEnvironment environment;
    environment.configDirectory = dir.Path();
    // The lambda keeps its own copy of the snapshot, so the source stays valid after this function
    // returns.
    environment.portSource = [ports] { return ports; };
    environment.deviceDirectory = dir.Path();
    return environment;
}

beacon::PortSnapshot OneUsbPort(const Text& name)
{
    beacon::PortSnapshot ports;
    // The port has to appear in both lists: "ttyUSB0" here, and "USB Serial Port (ttyUSB0)" as its
    // friendly name.
    ports.portMap = {name};
    ports.friendlyNames = {beacon::FriendlyName("USB Serial Port (" + name + ")")};
    return ports;
}
