#include "WindowModule.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace Velkaro {

namespace {

int Refuse(const std::string& reason) {
    const std::string line =
        "velkaro: cannot open the window: " + reason + "; " + ConsoleHint + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    return 1;
}

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

std::string ExecutableFolder() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    const std::string exe(path, static_cast<std::size_t>(length));
    const auto slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

} // namespace

int RunWindowMode(int argc, char** argv) {
    // Without a display the toolkit would abort; say so instead.
    if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !IsSet("QT_QPA_PLATFORM")) {
        return Refuse("no display (DISPLAY is not set)");
    }
    const std::string module = ExecutableFolder() + "/" + WindowModuleFile;
    // The module stays loaded until the process ends.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        return Refuse(error != nullptr ? error : module + " could not be loaded");
    }
    const auto run = reinterpret_cast<RunWindowFunction>(::dlsym(handle, WindowModuleEntry));
    if (run == nullptr) return Refuse(module + " has no window entry");
    return run(argc, argv);
}

} // namespace Velkaro
