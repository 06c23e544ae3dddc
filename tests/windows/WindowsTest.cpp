// The Windows backend and the console logger, on real processes (under Wine
// where cross-built). Handle counts are not asserted: Wine reports its own.
#include "app/ConsoleLogger.h"
#include "procinfo/LogFile.h"
#include "procinfo/ProcessSample.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace Velkaro::Test {
namespace {

using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = 20s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A folder removed with what is in it when it goes.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        path = std::filesystem::temp_directory_path() /
               ("velkaro-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(::GetTickCount64()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// A program started with its standard output captured; ended when it goes.
class Program {
public:
    Program(const std::filesystem::path& exe, const std::string& arguments,
            const std::filesystem::path& output, bool waitForReady) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE out = INVALID_HANDLE_VALUE, readEnd = nullptr;
        if (waitForReady) {
            ::CreatePipe(&readEnd, &out, &inherit, 0);
            ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        } else {
            out = ::CreateFileW(output.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out;
        startup.hStdError = out;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        std::wstring command =
            L"\"" + exe.wstring() + L"\" " + std::filesystem::path(arguments).wstring();
        PROCESS_INFORMATION info{};
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &startup, &info)) {
            throw std::runtime_error("cannot start " + exe.string());
        }
        ::CloseHandle(out);
        ::CloseHandle(info.hThread);
        process_ = info.hProcess;
        pid_ = info.dwProcessId;
        if (waitForReady) {
            std::string said;
            char buffer[64];
            DWORD got = 0;
            while (said.find('\n') == std::string::npos &&
                   ::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
                said.append(buffer, got);
            }
            ::CloseHandle(readEnd);
            if (said.rfind("ready", 0) != 0) throw std::runtime_error("helper did not start");
        }
    }
    ~Program() { End(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    DWORD pid() const { return pid_; }
    void End() {
        if (process_ == nullptr) return;
        ::TerminateProcess(process_, 1);
        ::WaitForSingleObject(process_, INFINITE);
        ::CloseHandle(process_);
        process_ = nullptr;
    }

private:
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

std::filesystem::path HereFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::wstring(path, length)).parent_path();
}

// The helper under a name of its own: a copy of it in folder.
std::filesystem::path NamedHelper(const TempDir& dir, const std::string& name) {
    const auto copy = dir.path / (name + ".exe");
    std::filesystem::copy_file(HereFolder() / VKCHILD_BINARY, copy);
    return copy;
}

std::string UniqueName(const std::string& stem) {
    return stem + std::to_string(::GetCurrentProcessId() % 100000) +
           std::to_string(::GetTickCount64() % 1000);
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    return text;
}

TEST(WindowsProcessTable, FindsAHelperByNameAndIdentifierUntilItEnds) {
    TempDir dir;
    const std::string name = UniqueName("vkw");
    const auto exe = NamedHelper(dir, name);
    auto helper = std::make_unique<Program>(exe, "", "", true);
    const ProcessTable table;
    const auto found = table.GetProcessesByName(Upper(name));
    ASSERT_TRUE(found) << found.failure().message;
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().Id, static_cast<std::int32_t>(helper->pid()));
    EXPECT_EQ(found->front().Name, name);
    const auto all = table.GetProcesses();
    ASSERT_TRUE(all);
    EXPECT_TRUE(std::any_of(all->begin(), all->end(), [&](const Process& p) {
        return p.Id == static_cast<std::int32_t>(helper->pid()) && p.Name == name;
    }));
    const auto direct = table.GetProcessInfo(name, helper->pid());
    ASSERT_TRUE(direct);
    EXPECT_TRUE(table.ReadSample(*direct)) << table.ReadSample(*direct).failure().message;
    EXPECT_FALSE(table.GetProcessInfo(name + "x", helper->pid()));
    EXPECT_TRUE(table.GetProcessesByName(name + ".exe")->empty());

    helper->End();
    EXPECT_FALSE(table.GetProcessInfo(name, found->front().Id));
    const auto sample = table.ReadSample(found->front());
    ASSERT_FALSE(sample);
    EXPECT_EQ(sample.failure().kind, FailureKind::Ended) << sample.failure().message;
}

TEST(WindowsProcessTable, TheHelpersThreadsAndMemory) {
    TempDir dir;
    const std::string small = UniqueName("vks"), large = UniqueName("vkl");
    Program lean(NamedHelper(dir, small), "--threads 0 --mib 0", "", true);
    Program heavy(NamedHelper(dir, large), "--threads 3 --mib 64", "", true);
    const ProcessTable table;
    const auto leanFound = table.GetProcessesByName(small);
    const auto heavyFound = table.GetProcessesByName(large);
    ASSERT_EQ(leanFound->size(), 1u);
    ASSERT_EQ(heavyFound->size(), 1u);
    const auto leanSample = table.ReadSample(leanFound->front());
    const auto heavySample = table.ReadSample(heavyFound->front());
    ASSERT_TRUE(leanSample && heavySample);
    EXPECT_EQ(leanSample->Threads, 1);
    EXPECT_EQ(heavySample->Threads, 4) << "three threads started, and the first";
    EXPECT_EQ(heavySample->Priority, PriorityClass::Normal);
    constexpr std::int64_t MiB = 1 << 20;
    EXPECT_GE(heavySample->PrivateMemorySize - leanSample->PrivateMemorySize, 64 * MiB);
    EXPECT_GE(heavySample->WorkingSet - leanSample->WorkingSet, 64 * MiB);
    EXPECT_GE(heavySample->PeakVMemSize, heavySample->VMemSize);
    std::printf("lean: threads %d private %lld; heavy: threads %d private %lld working set %lld\n",
                leanSample->Threads, static_cast<long long>(leanSample->PrivateMemorySize),
                heavySample->Threads, static_cast<long long>(heavySample->PrivateMemorySize),
                static_cast<long long>(heavySample->WorkingSet));
}

TEST(WindowsConsoleLogger, LogsEveryProcessOfTheNameEndToEnd) {
    TempDir dir;
    const std::string name = UniqueName("vkc");
    const auto exe = NamedHelper(dir, name);
    Program first(exe, "", "", true), second(exe, "", "", true);
    const auto log = dir.path / "log.csv";
    const auto banner = dir.path / "banner.txt";
    {
        Program velkaro(HereFolder() / VELKARO_BINARY,
                        "\"" + log.string() + "\" " + Upper(name) + " 100", banner, false);
        ASSERT_TRUE(WaitUntil([&] { return Lines(ReadFile(log)).size() >= 7; }));
    }
    EXPECT_EQ(ReadFile(banner),
              "File:" + log.string() + " Process:" + Upper(name) + " Interval:100\r\n");
    const std::string content = ReadFile(log);
    EXPECT_EQ(
        content.rfind(
            "Time,ID,Priority,Name,MemorySize,Threads,Handles,PMemSize,VMemSize,MaxVMemSize\n", 0),
        0u)
        << "the header first, no byte-order mark";
    EXPECT_EQ(content.find('\r'), std::string::npos);
    auto lines = Lines(content);
    lines.erase(lines.begin());
    int seenFirst = 0, seenSecond = 0;
    for (const auto& line : lines) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, ',');)
            fields.push_back(field);
        if (fields.size() != 10) continue; // the last line may be cut by the end of the logger
        EXPECT_EQ(fields[3], Upper(name));
        EXPECT_EQ(fields[2], "Normal");
        seenFirst += fields[1] == std::to_string(first.pid());
        seenSecond += fields[1] == std::to_string(second.pid());
    }
    EXPECT_GE(seenFirst, 3);
    EXPECT_GE(seenSecond, 3);
    EXPECT_LE(std::abs(seenFirst - seenSecond), 1) << "one line per process per pass";
}

TEST(WindowsLogFile, AppendsWholeLinesAndSharesTheFile) {
    TempDir dir;
    const std::string path = (dir.path / "shared.csv").string();
    // Another program holds the file open for reading and writing meanwhile.
    const HANDLE reader = ::CreateFileW(std::filesystem::path(path).wstring().c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(LogFile::AppendText(path, "one\n"));
    EXPECT_FALSE(LogFile::AppendText(path, "two\n"));
    ::CloseHandle(reader);
    EXPECT_EQ(ReadFile(path), "one\ntwo\n");
    EXPECT_FALSE(LogFile::DeleteIfPresent(path));
    EXPECT_FALSE(LogFile::DeleteIfPresent(path));
    EXPECT_TRUE(LogFile::AppendText((dir.path / "missing" / "x.csv").string(), "x\n"));
    EXPECT_EQ(LogFile::JoinPath("C:\\logs", "a.csv"), "C:\\logs\\a.csv");
    EXPECT_EQ(LogFile::JoinPath("C:", "a.csv"), "C:a.csv");
}

} // namespace
} // namespace Velkaro::Test
