// The window module's entry, looked up by the executable at run time.
#include "VelkaroForm.h"

#include <QApplication>

extern "C" __attribute__((visibility("default"))) int VelkaroRunWindow(int argc, char** argv) {
    QApplication application(argc, argv);
    Velkaro::VelkaroForm form;
    form.show();
    application.exec();
    return 0;
}
