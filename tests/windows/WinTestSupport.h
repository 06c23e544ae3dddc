// What the Windows tests share: waiting with a deadline, files, a temporary
// folder, programs started with their output captured, and the helper process
// under a name of its own.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace Velkaro::Test {

using namespace std::chrono_literals;

// Polls done until it holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = 20s);

std::string ReadFile(const std::filesystem::path& path);
std::vector<std::string> Lines(const std::string& text);
std::vector<std::string> Fields(const std::string& line);

// A folder removed with what is in it when it goes.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// A program started with its standard output and error sent to a file or, to
// wait for its "ready" line, to a pipe; ended when it goes.
class Program {
public:
    struct Options {
        std::filesystem::path output;        // empty: no standard handles at all
        bool waitForReady = false;           // read standard output up to "ready"
        std::filesystem::path workingFolder; // empty: this process's

        static Options Ready() { return {{}, true, {}}; }
        static Options OutputTo(std::filesystem::path file) { return {std::move(file), false, {}}; }
        static Options In(std::filesystem::path folder) { return {{}, false, std::move(folder)}; }
    };
    Program(const std::filesystem::path& exe, const std::string& arguments, Options options);
    ~Program() { End(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    DWORD pid() const { return pid_; }
    HANDLE handle() const { return process_; }
    bool Running() const;
    void End();

private:
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

// The folder of the running test program (where velkaro.exe and the helper are).
std::filesystem::path HereFolder();

// The helper under a name of its own: a copy of it in the folder.
std::filesystem::path NamedHelper(const TempDir& dir, const std::string& name);
std::string UniqueName(const std::string& stem);
std::string Upper(std::string text);

} // namespace Velkaro::Test
