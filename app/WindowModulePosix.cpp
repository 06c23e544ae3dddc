#include "WindowModule.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#ifndef VELKARO_MODULE_FROM_BIN
#define VELKARO_MODULE_FROM_BIN "../lib/velkaro"
#endif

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

// The executable's own folder, from /proc/self/exe; empty when it cannot be
// told (no /proc mounted), for then no folder is the program's own: neither
// the current folder nor one named by the environment may stand in.
std::string ExecutableFolder() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0 || path[0] != '/') return {};
    const std::string exe(path, static_cast<std::size_t>(length));
    return exe.substr(0, exe.rfind('/'));
}

// Where the module is, from the executable's own folder only (never the
// library search path, the current folder or the environment): beside it in
// the build tree, in the private library folder when installed. Empty, with
// the reason in why, when it is in neither or the folder cannot be told.
std::string FindModule(std::string& why) {
    const std::string folder = ExecutableFolder();
    if (folder.empty()) {
        why = "the program's own folder cannot be told (/proc/self/exe cannot be read), so no " +
              std::string(WindowModuleFile) + " is loaded";
        return {};
    }
    std::string looked;
    for (const std::string& candidate : {folder, folder + "/" + VELKARO_MODULE_FROM_BIN}) {
        const std::string module = candidate + "/" + WindowModuleFile;
        if (::access(module.c_str(), F_OK) == 0) return module;
        looked += (looked.empty() ? "" : " nor in ") + candidate;
    }
    why = std::string(WindowModuleFile) + " is neither in " + looked;
    return {};
}

} // namespace

int RunWindowMode(int argc, char** argv) {
    // Without a display the toolkit would abort; say so instead.
    if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !IsSet("QT_QPA_PLATFORM")) {
        return Refuse("no display (DISPLAY is not set)");
    }
    std::string why;
    const std::string module = FindModule(why);
    if (module.empty()) return Refuse(why);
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
