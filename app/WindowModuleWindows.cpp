#include "WindowModule.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace Velkaro {

namespace {

int Refuse(const std::string& reason) {
    std::fprintf(stderr, "velkaro: cannot open the window: %s; %s\n", reason.c_str(), ConsoleHint);
    return 1;
}

} // namespace

int RunWindowMode(int argc, char** argv) {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring module(path, length);
    module.erase(module.find_last_of(L"\\/") + 1);
    module += L"velkaro-ui.dll";
    // The module stays loaded until the process ends.
    const HMODULE handle = ::LoadLibraryW(module.c_str());
    if (handle == nullptr) return Refuse(std::string(WindowModuleFile) + " could not be loaded");
    const auto run = reinterpret_cast<RunWindowFunction>(
        reinterpret_cast<void (*)()>(::GetProcAddress(handle, WindowModuleEntry)));
    if (run == nullptr) return Refuse(std::string(WindowModuleFile) + " has no window entry");
    return run(argc, argv);
}

} // namespace Velkaro
