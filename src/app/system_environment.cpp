#include "system_environment.hpp"

#include <QEvent>
#include <QTimer>

#include "exe_directory.hpp"
#include "port_source.hpp"
#include "settings_file.hpp"
#include "thread_update.hpp"

namespace beacon {

namespace {

// Watches the window for its first paint, starts the check once that paint
// is done, and goes.
class UpdateCheckStarter : public QObject {
public:
    UpdateCheckStarter(TForm1* form, QString host) : QObject(form), form_(form), host_(std::move(host))
    {
        form->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || done_) return false;
        done_ = true;
        QTimer::singleShot(0, form_, [sink = form_->LogSink(), host = host_] {
            // Never destroyed, never waited for: it ends with the process.
            new ThreadUpdate(false, sink, host);
        });
        deleteLater();
        return false;
    }

private:
    TForm1* const form_;
    const QString host_;
    bool done_ = false;
};

}  // namespace

FormEnvironment SystemEnvironment()
{
    FormEnvironment environment;
    environment.configDirectory = ExeDirectory();
    environment.userConfigDirectory = UserSettingsDirectory();
    environment.portSource = ReadSystemPorts;
    return environment;
}

void StartUpdateCheckAfterFirstPaint(TForm1* form, const QString& host)
{
    new UpdateCheckStarter(form, host);
}

}  // namespace beacon
