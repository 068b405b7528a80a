#include "error_box.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QStringListModel>
#include <QVBoxLayout>

#include "codepage.hpp"
#include "shell_text.hpp"

QString ApplicationTitle()
{
    const QString fileName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return FromAnsi(TitleFromExecutableName(ToAnsi(fileName)));
}

namespace {

// The window boxes open over; cleared when it goes.
QPointer<QWidget> boxOwner;

// A message box grows with its text (up to 32,767 pixels) and lays all of it
// out at once; beyond this many lines or characters the text goes into a
// scrolling list instead.
constexpr qsizetype kBoxMaxLines = 40;
constexpr qsizetype kBoxMaxChars = 8000;

bool FitsMessageBox(const QString& text)
{
    return text.size() <= kBoxMaxChars && text.count(QLatin1Char('\n')) < kBoxMaxLines;
}

// The same message in a box that fits the screen: the lines scroll inside it
// and only the visible ones are laid out, so even megabytes open at once.
void ShowLongMessage(const QString& text)
{
    QDialog box(boxOwner);
    box.setObjectName(QStringLiteral("LongMessageBox"));
    box.setWindowTitle(ApplicationTitle());
    auto* layout = new QVBoxLayout(&box);
    auto* view = new QListView(&box);
    view->setObjectName(QStringLiteral("LongMessageText"));
    view->setUniformItemSizes(true);
    view->setTextElideMode(Qt::ElideNone);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    auto* model = new QStringListModel(text.split(QLatin1Char('\n')), view);
    view->setModel(model);
    layout->addWidget(view);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    layout->addWidget(buttons);
    const QScreen* screen = boxOwner != nullptr ? boxOwner->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    box.resize(qMin(640, area.width() * 9 / 10), area.height() * 7 / 10);
    box.exec();
}

}  // namespace

void SetBoxOwner(QWidget* owner)
{
    boxOwner = owner;
}

void ShowMessage(const QString& text)
{
    if (!FitsMessageBox(text)) {
        ShowLongMessage(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), text, QMessageBox::Ok, boxOwner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void ShowException(const Exception& e)
{
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), FromAnsi(WithFullStop(e.Message())),
                    QMessageBox::Ok, boxOwner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void ShowCurrentException()
{
    try {
        throw;
    } catch (const Exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(Exception(Text()));
    }
}

bool beacon::Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowCurrentException();
        return false;
    }
}
