#include "error_box.hpp"
#include "form.hpp"
#include "system_environment.hpp"
#include "thread_update.hpp"

int main(int argc, char** argv)
{
    beacon::Application app(argc, argv);
    try {
        TForm1* form = CreateMainForm(beacon::SystemEnvironment());
        beacon::StartUpdateCheckAfterFirstPaint(form, DefaultUpdateHost());
        form->show();
        beacon::Application::exec();
        delete form;
    } catch (...) {
        ShowCurrentException();
    }
    // The update check may still wait for its server or for a hand-off that
    // no loop serves any more; nothing waits for it.
    ExitWithoutWaiting(0);
}
