// beacon-line: the line's window. Opens the job given, or an empty one.
#include <QApplication>
#include <QTranslator>

#include "console_session.hpp"
#include "line_window.hpp"

using namespace beacon;

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("beacon-line"));
    QApplication::setApplicationVersion(QStringLiteral(BEACON_VERSION));
    // The translators are declared after app and before window, so on return the window goes
    // first, then the translators, and the application last.
    QTranslator provision;
    QTranslator line;
    if (ChineseMessages()) {
        if (provision.load(QStringLiteral(":/i18n/beacon-provision_zh_CN.qm")))
            QApplication::installTranslator(&provision);
        if (line.load(QStringLiteral(":/i18n/beacon-line_zh_CN.qm"))) QApplication::installTranslator(&line);
    }
    LineWindow window;
    const QStringList arguments = QApplication::arguments();
    // Element 0 is the program itself, so a job is present from a size of 2 up; arguments after
    // the first are ignored.
    if (arguments.size() > 1) window.OpenJob(arguments.at(1));
    window.resize(1100, 760);
    window.show();
    return QApplication::exec();
}
