#include "error_box.hpp"
#include "form.hpp"

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    try {
        TForm1* form = CreateMainForm();
        form->show();
        TApplication::exec();
        delete form;
    } catch (...) {
        ShowCurrentException();
    }
    return 0;
}
