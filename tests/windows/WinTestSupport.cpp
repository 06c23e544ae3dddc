/*
 * Polls for conditions, reads and splits text files, and owns the temporary folders and child
 * processes the tests use. TempDir ties a folder to an object's lifetime and Program does the same
 * for a process: its constructor starts it, optionally blocking until its ready line, and its
 * destructor ends it. A Program run from a NamedHelper copy should be declared after its TempDir,
 * since Windows does not delete an executable that is still running.
 */
#include "WinTestSupport.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace Velkaro::Test {

// The condition is tested before the clock, so it runs at least once even with a zero deadline,
// and a success during the last sleep still counts.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// Binary mode keeps carriage returns visible to the caller. A file that cannot be opened reads as
// empty, so a poll can start before the file exists.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line: "a\nb\n" gives two lines, "a\n\nb" three.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    // An empty field counts except at the end: "a,,b" gives three fields, "a,b," two.
    for (std::string field; std::getline(in, field, ',');)
        fields.push_back(field);
    return fields;
}

TempDir::TempDir() {
    path = std::filesystem::temp_directory_path() /
           ("velkaro-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(::GetTickCount64()));
    std::filesystem::create_directories(path);
}

TempDir::~TempDir() {
    // The error_code overload does not throw on a file still in use; an exception leaving a
    // destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

Program::Program(const std::filesystem::path& exe, const std::string& arguments, Options options) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = nullptr, readEnd = nullptr;
    // Only the write end stays inheritable. waitForReady wins over an output file when both are
    // set.
    if (options.waitForReady) {
        ::CreatePipe(&readEnd, &out, &inherit, 0);
        ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    } else if (!options.output.empty()) {
        out = ::CreateFileW(options.output.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                            &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (out != nullptr) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out;
        startup.hStdError = out;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    }
    // CreateProcessW may write into the command line, so it needs a buffer of its own. The quotes
    // keep a path with spaces in one piece.
    std::wstring command =
        L"\"" + exe.wstring() + L"\" " + std::filesystem::path(arguments).wstring();
    const std::wstring folder = options.workingFolder.wstring();
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, out != nullptr, 0, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
        throw std::runtime_error("cannot start " + exe.string());
    }
    // The child has its own copy by now. If this one stayed open, the read loop below would never
    // see the pipe end when the child exits without a word.
    if (out != nullptr) ::CloseHandle(out);
    ::CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = info.dwProcessId;
    if (options.waitForReady) {
        std::string said;
        char buffer[64];
        DWORD got = 0;
        while (said.find('\n') == std::string::npos &&
               ::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            said.append(buffer, got);
        }
        ::CloseHandle(readEnd);
        // rfind from position 0 matches only at the very start of what was said.
        if (said.rfind("ready", 0) != 0) throw std::runtime_error("helper did not start");
    }
}

bool Program::Running() const {
    return process_ != nullptr && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

void Program::End() {
    // A second call, such as the destructor's after an explicit End, does nothing. The wait
    // matters because TerminateProcess returns before the process is gone.
    if (process_ == nullptr) return;
    ::TerminateProcess(process_, 1);
    ::WaitForSingleObject(process_, INFINITE);
    ::CloseHandle(process_);
    // pid_ is kept, so pid() still identifies the ended process, for instance in a file name.
    process_ = nullptr;
}

std::filesystem::path HereFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::wstring(path, length)).parent_path();
}

std::filesystem::path NamedHelper(const TempDir& dir, const std::string& name) {
    const auto copy = dir.path / (name + ".exe");
    // copy_file throws when the target exists, so a name serves once per folder.
    std::filesystem::copy_file(HereFolder() / VKCHILD_BINARY, copy);
    return copy;
}

std::string UniqueName(const std::string& stem) {
    // Process 123456 at tick 9876543 adds "23456" and "543". The parts are not padded: tick 1005
    // adds just "5".
    return stem + std::to_string(::GetCurrentProcessId() % 100000) +
           std::to_string(::GetTickCount64() % 1000);
}

std::string Upper(std::string text) {
    // toupper is undefined for negative values, hence the unsigned char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    return text;
}

} // namespace Velkaro::Test
