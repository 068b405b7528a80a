#include "error_box.hpp"

#include <QFileInfo>
#include <QMessageBox>

#include "codepage.hpp"
#include "form.hpp"
#include "shell_text.hpp"

QString ApplicationTitle()
{
    const QString fileName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return FromAnsi(TitleFromExecutableName(ToAnsi(fileName)));
}

void ShowMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), text, QMessageBox::Ok, Form1);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void ShowException(const Exception& e)
{
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), FromAnsi(WithFullStop(e.Message())),
                    QMessageBox::Ok, Form1);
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

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowCurrentException();
        return false;
    }
}
