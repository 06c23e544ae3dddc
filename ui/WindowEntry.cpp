// The window module's entry, looked up by the executable at run time.
#include "VelkaroForm.h"

#include <QApplication>
#include <QIcon>

extern "C" __attribute__((visibility("default"))) int VelkaroRunWindow(int argc, char** argv) {
    // The window takes nothing from the command line: the toolkit sees only
    // the program's name, so options of its own (-reverse, -style, -platform,
    // ...) cannot change the window.
    int toolkitArgc = argc > 0 ? 1 : 0;
    char* toolkitArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication application(toolkitArgc, toolkitArgv);
    // Ties the window to its desktop entry and icon, where they are installed.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.velkaro.Velkaro"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.velkaro.Velkaro")));
    Velkaro::VelkaroForm form;
    form.show();
    application.exec();
    return 0;
}
