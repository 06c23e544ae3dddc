// The window module's entry, looked up by the executable at run time.
#include "VelkaroForm.h"
#include "app/WindowModule.h"
#include "procinfo/Printable.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// The display the toolkit was sent to, as the variables that choose it name it.
std::string DisplayNamed() {
    std::string named;
    for (const char* variable : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') continue;
        named +=
            (named.empty() ? "" : ", ") + std::string(variable) + "=" + Velkaro::Printable(value);
    }
    return named.empty() ? "none named" : named;
}

void SayNoDisplay() {
    const std::string line = "velkaro: cannot open the window: the display cannot be opened (" +
                             DisplayNamed() + "); " + Velkaro::ConsoleHint + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// The toolkit's messages while it starts. It ends the program with a fatal
// message (and an abort) when no platform plugin can open a display: say
// which display could not be opened and end with status 1 instead. Other
// messages go to standard error as the toolkit would write them.
void StartMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
        (void)!::write(STDERR_FILENO, text.constData(), static_cast<std::size_t>(text.size()));
        return;
    }
    SayNoDisplay();
    // Nothing of the program's is open yet: no file to flush or close.
    ::_exit(1);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int VelkaroRunWindow(int argc, char** argv) {
    // The window takes nothing from the command line: the toolkit sees only
    // the program's name, so options of its own (-reverse, -style, -platform,
    // ...) cannot change the window.
    int toolkitArgc = argc > 0 ? 1 : 0;
    char* toolkitArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    qInstallMessageHandler(StartMessage);
    QApplication application(toolkitArgc, toolkitArgv);
    // A platform that started without a screen (a frame buffer that cannot
    // be opened) would end the program when the window is shown.
    if (QGuiApplication::screens().isEmpty()) {
        SayNoDisplay();
        return 1;
    }
    // Ties the window to its desktop entry and icon, where they are installed.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.velkaro.Velkaro"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.velkaro.Velkaro")));
    Velkaro::VelkaroForm form;
    form.show();
    qInstallMessageHandler(nullptr);
    application.exec();
    return 0;
}
