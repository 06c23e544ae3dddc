// The Windows backend and the console logger, on real processes (under Wine
// where cross-built). Handle counts are not asserted: Wine reports its own.
#include "WinTestSupport.h"
#include "app/ConsoleLogger.h"
#include "procinfo/LogFile.h"
#include "procinfo/LogFormat.h"
#include "procinfo/ProcessSample.h"
#include "watch/WatchList.h"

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

TEST(WindowsProcessTable, FindsAHelperByNameAndIdentifierUntilItEnds) {
    TempDir dir;
    const std::string name = UniqueName("vkw");
    const auto exe = NamedHelper(dir, name);
    auto helper = std::make_unique<Program>(exe, "", Program::Options::Ready());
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
    Program lean(NamedHelper(dir, small), "--threads 0 --mib 0", Program::Options::Ready());
    Program heavy(NamedHelper(dir, large), "--threads 3 --mib 64", Program::Options::Ready());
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
    std::printf("lean: threads %lld private %lld; heavy: threads %lld private %lld working set "
                "%lld\n",
                static_cast<long long>(leanSample->Threads),
                static_cast<long long>(leanSample->PrivateMemorySize),
                static_cast<long long>(heavySample->Threads),
                static_cast<long long>(heavySample->PrivateMemorySize),
                static_cast<long long>(heavySample->WorkingSet));
}

// A watched process is found at each refresh by opening it, not by a snapshot
// of the whole table per row; its figures read so are the snapshot's.
TEST(WindowsProcessTable, ARefreshTakesNoSnapshotPerWatchedProcess) {
    TempDir dir;
    const std::string name = UniqueName("vkr");
    const auto exe = NamedHelper(dir, name);
    Program first(exe, "--threads 2", Program::Options::Ready());
    Program second(exe, "--threads 3", Program::Options::Ready());
    WatchList watch(ProcessTable(), dir.path.string());
    ASSERT_TRUE(watch.Add(name));
    ASSERT_EQ(watch.Size(), 2u);
    const auto byName = watch.Table().GetProcessesByName(name);
    ASSERT_TRUE(byName);

    const std::uint64_t before = watch.Table().Mode().scans;
    for (int tick = 0; tick < 3; ++tick)
        watch.Refresh();
    EXPECT_EQ(watch.Table().Mode().scans, before) << "three ticks over two rows";
    for (const Process& snapshot : *byName) {
        const auto direct = watch.Table().GetProcessInfo(name, snapshot.Id);
        ASSERT_TRUE(direct && direct->Snapshot && direct->Snapshot->ok());
        EXPECT_EQ((*direct->Snapshot)->Threads, (*snapshot.Snapshot)->Threads);
        EXPECT_EQ(direct->Name, name);
    }
    EXPECT_EQ(watch.Table().Mode().scans, before);
    first.End();
    EXPECT_FALSE(watch.Table().GetProcessInfo(name, static_cast<std::int32_t>(first.pid())));
}

TEST(WindowsConsoleLogger, LogsEveryProcessOfTheNameEndToEnd) {
    TempDir dir;
    const std::string name = UniqueName("vkc");
    const auto exe = NamedHelper(dir, name);
    Program first(exe, "", Program::Options::Ready()), second(exe, "", Program::Options::Ready());
    const auto log = dir.path / "log.csv";
    const auto banner = dir.path / "banner.txt";
    {
        Program velkaro(HereFolder() / VELKARO_BINARY,
                        "\"" + log.string() + "\" " + Upper(name) + " 100",
                        Program::Options::OutputTo(banner));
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

// velkaro.exe is a windowed program: it has no console of its own, and its
// banner reaches only a standard output that whoever started it redirected.
TEST(WindowsConsoleLogger, IsAWindowedProgramWhoseBannerGoesOnlyWhereRedirected) {
    const auto exe = HereFolder() / VELKARO_BINARY;
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS64 nt{};
    {
        std::ifstream in(exe, std::ios::binary);
        in.read(reinterpret_cast<char*>(&dos), sizeof dos);
        in.seekg(dos.e_lfanew);
        in.read(reinterpret_cast<char*>(&nt), sizeof nt);
    }
    EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

    TempDir dir;
    const std::string name = UniqueName("vkb");
    Program helper(NamedHelper(dir, name), "", Program::Options::Ready());
    // A copy of velkaro.exe under a name of its own, so that the one started
    // by the shell can be found and ended.
    const std::string logger = UniqueName("vklog");
    std::filesystem::copy_file(exe, dir.path / (logger + ".exe"));
    const auto endLogger = [&] {
        const ProcessTable table;
        const auto found = table.GetProcessesByName(logger);
        if (!found) return;
        for (const Process& process : *found) {
            const HANDLE handle = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process.Id);
            if (handle == nullptr) continue;
            ::TerminateProcess(handle, 1);
            ::WaitForSingleObject(handle, 30000);
            ::CloseHandle(handle);
        }
    };

    // From cmd with "> file": the banner, ending in CR LF once.
    const auto log = dir.path / "redirected.csv";
    const auto banner = dir.path / "banner.txt";
    {
        Program shell("C:\\windows\\system32\\cmd.exe",
                      "/c \"\"" + (dir.path / (logger + ".exe")).string() + "\" \"" + log.string() +
                          "\" " + name + " 100 > \"" + banner.string() + "\"\"",
                      Program::Options::In(dir.path));
        const bool logged = WaitUntil([&] { return Lines(ReadFile(log)).size() >= 3; }, 60s);
        endLogger();
        ASSERT_TRUE(logged) << "the logger started from cmd wrote no lines";
    }
    EXPECT_EQ(ReadFile(banner), "File:" + log.string() + " Process:" + name + " Interval:100\r\n");

    // With no standard output at all: the banner is dropped and logging goes on.
    const auto quiet = dir.path / "quiet.csv";
    {
        Program velkaro(dir.path / (logger + ".exe"), "\"" + quiet.string() + "\" " + name + " 100",
                        Program::Options::In(dir.path));
        ASSERT_TRUE(WaitUntil([&] { return Lines(ReadFile(quiet)).size() >= 3; }, 60s));
        EXPECT_TRUE(velkaro.Running());
    }
    EXPECT_EQ(ReadFile(quiet).rfind(std::string(LogFormat::ConsoleHeader) + "\n", 0), 0u);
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
