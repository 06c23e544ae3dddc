// The window under pressure: rows whose processes come and go, a full disk,
// hostile process names and a long run.
#include "ListCells.h"
#include "TestSupport.h"
#include "ui/VelkaroForm.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTableView>

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Velkaro::Test {
namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

class WindowUnderPressure : public ::testing::Test {
protected:
    TempDir dir;
    VelkaroForm form;

    void SetUp() override {
        form.SetFolderChooser([](QWidget*, const QString&) { return QString(); });
        form.show();
        form.SetFolder(Q(dir.path()));
    }

    void Add(const std::string& name) {
        form.RefreshButton_Click();
        form.ProcessNameComboBox->setCurrentIndex(form.ProcessNameComboBox->findText(Q(name)));
        form.AddProcessButton_Click();
    }

    std::string Cell(int row, int column) const {
        return CellData(*form.ProcessDetailListView, row, column).toString().toStdString();
    }

    // Every per-process log in folder: a header, then whole lines of ten fields.
    void ExpectWholeLogs(const std::string& folder) {
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() != ".csv") continue;
            ++files;
            SCOPED_TRACE(entry.path().string());
            const std::string content = ReadFile(entry.path());
            ASSERT_FALSE(content.empty());
            ASSERT_EQ(content.back(), '\n') << "a torn last line";
            EXPECT_TRUE(IsValidUtf8(content));
            // Fields are never quoted: each comma of a name makes one more.
            const std::string file = entry.path().filename().string();
            const auto commas = static_cast<std::size_t>(std::count(file.begin(), file.end(), ','));
            const auto lines = Lines(content);
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (lines[i].rfind("Time,", 0) == 0) {
                    EXPECT_EQ(Fields(lines[i]).size(), 11u);
                    continue;
                }
                EXPECT_EQ(Fields(lines[i]).size(), 10u + commas) << lines[i];
            }
        }
        EXPECT_GT(files, 0);
    }
};

TEST_F(WindowUnderPressure, TicksOverRowsWhoseProcessesComeAndGo) {
    const std::string name = UniqueName("vkwc");
    std::vector<pid_t> living;
    for (int i = 0; i < 4; ++i)
        living.push_back(ForkNamed(name));
    ASSERT_TRUE(WaitUntil([&] { return ProcessTable().GetProcessesByName(name)->size() == 4; }));
    Add(name);
    std::vector<pid_t> zombies;
    for (int round = 0; round < 150; ++round) {
        // One goes (reaped, or left a zombie for a while), one comes.
        const pid_t leaving = living.front();
        living.erase(living.begin());
        ::kill(leaving, SIGKILL);
        if (round % 2 == 0)
            ::waitpid(leaving, nullptr, 0);
        else
            zombies.push_back(leaving);
        living.push_back(ForkNamed(name));
        if (round % 10 == 0) Add(name);
        if (zombies.size() > 5) {
            for (const pid_t zombie : zombies)
                ::waitpid(zombie, nullptr, 0);
            zombies.clear();
        }
        form.RefreshTimer_Tick();
        if (RowCount(*form.ProcessDetailListView) > 60) {
            form.ProcessDetailListView->selectRow(0);
            form.RemoveItemButton_Click();
        }
    }
    for (const pid_t pid : living)
        ::kill(pid, SIGKILL);
    for (const pid_t pid : living)
        ::waitpid(pid, nullptr, 0);
    for (const pid_t pid : zombies)
        ::waitpid(pid, nullptr, 0);
    form.RefreshTimer_Tick();
    for (int row = 0; row < RowCount(*form.ProcessDetailListView); ++row) {
        EXPECT_EQ(Cell(row, 0), name);
        EXPECT_NE(Cell(row, 1), "---");
        EXPECT_EQ(Cell(row, 2), "---") << "every process has gone";
    }
    ExpectWholeLogs(dir.path());
}

TEST_F(WindowUnderPressure, AFullDiskShowsInTheStatusCellUntilSpaceIsFreed) {
    TmpfsMount disk(dir / "disk", "64k");
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    const std::string name = UniqueName("vkwf");
    Child child({.name = name});
    form.SetFolder(Q(dir / "disk"));
    WriteFile(dir / "disk/ballast", std::string(20000, 'x'));
    Add(name);
    ASSERT_EQ(RowCount(*form.ProcessDetailListView), 1);
    int ticks = 0;
    while (Cell(0, 9).empty() && ticks < 5000) {
        form.RefreshTimer_Tick();
        ++ticks;
    }
    const std::string path = dir / "disk" + "/" + name + "_" + std::to_string(child.pid()) + ".csv";
    EXPECT_EQ(Cell(0, 9), "CSV出力エラー:" + path);
    const std::string full = ReadFile(path);
    form.RefreshTimer_Tick();
    EXPECT_EQ(ReadFile(path), full) << "nothing, not even part of a line, while the disk is full";
    std::filesystem::remove(dir / "disk/ballast");
    form.RefreshTimer_Tick();
    EXPECT_EQ(Cell(0, 9), "");
    EXPECT_GT(ReadFile(path).size(), full.size());
    ExpectWholeLogs(dir / "disk");
    std::printf("window full disk: the disk filled after %d ticks\n", ticks);
}

TEST_F(WindowUnderPressure, HostileNamesAreListedLegiblyAndLoggedInsideTheFolder) {
    const std::string tag = std::to_string(::getpid() % 10000);
    const std::vector<std::pair<std::string, std::string>> names = {
        {"n\n" + tag, "n?" + tag},
        {"r\r" + tag, "r?" + tag},
        {"c," + tag, "c," + tag},
        {"s/" + tag, "s/" + tag},
        {"..", ".."},
        {"b\xff\xfe" + tag, "b??" + tag},
        {"w" + tag + std::string(14 - tag.size(), 'x'), ""}};
    std::vector<std::unique_ptr<Child>> children;
    for (const auto& [name, listed] : names)
        children.push_back(std::make_unique<Child>(ChildOptions{.name = name}));
    form.RefreshButton_Click();
    for (int i = 0; i < form.ProcessNameComboBox->count(); ++i) {
        const QString entry = form.ProcessNameComboBox->itemText(i);
        EXPECT_FALSE(entry.contains(QChar::ReplacementCharacter)) << entry.toStdString();
        for (const QChar c : entry)
            EXPECT_TRUE(c.isPrint()) << entry.toStdString();
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string listed = names[i].second.empty() ? names[i].first : names[i].second;
        SCOPED_TRACE(listed);
        const int rowsBefore = RowCount(*form.ProcessDetailListView);
        form.ProcessNameComboBox->setCurrentIndex(form.ProcessNameComboBox->findText(Q(listed)));
        ASSERT_GE(form.ProcessNameComboBox->currentIndex(), 0);
        form.AddProcessButton_Click();
        ASSERT_GE(RowCount(*form.ProcessDetailListView), rowsBefore + 1);
        EXPECT_EQ(Cell(rowsBefore, 9), "");
    }
    form.RefreshTimer_Tick();
    // Every file sits directly in the folder, nowhere else.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().parent_path().string(), dir.path()) << entry.path();
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
    }
    ExpectWholeLogs(dir.path());
}

TEST_F(WindowUnderPressure, TwoHundredRowsForAThousandTicksHoldDescriptorsAndMemory) {
    if (SanitizerBuild())
        GTEST_SKIP() << "under AddressSanitizer private memory is its shadow and quarantine; the "
                        "soak runs on the plain build";
    const std::string name = UniqueName("vkws");
    // A row is one process: two hundred of them, forked and named, gone with
    // the test.
    struct Forked {
        std::vector<pid_t> pids;
        ~Forked() {
            for (const pid_t pid : pids)
                ::kill(pid, SIGKILL);
            for (const pid_t pid : pids)
                ::waitpid(pid, nullptr, 0);
        }
    } forked;
    for (int i = 0; i < 200; ++i) {
        forked.pids.push_back(ForkNamed(name));
        ASSERT_GT(forked.pids.back(), 0);
    }
    ASSERT_TRUE(WaitUntil([&] { return ProcessTable().GetProcessesByName(name)->size() == 200; }));
    form.RefreshButton_Click();
    form.ProcessNameComboBox->setCurrentIndex(form.ProcessNameComboBox->findText(Q(name)));
    form.AddProcessButton_Click();
    ASSERT_EQ(RowCount(*form.ProcessDetailListView), 200);
    for (int tick = 0; tick < 100; ++tick)
        form.RefreshTimer_Tick();
    const long fds = OpenDescriptors(::getpid());
    const long memory = PrivateMemoryKb(::getpid());
    long fdsMax = fds, memoryMax = memory;
    for (int tick = 100; tick < 1000; ++tick) {
        form.RefreshTimer_Tick();
        if (tick % 50 == 0) {
            fdsMax = std::max(fdsMax, OpenDescriptors(::getpid()));
            memoryMax = std::max(memoryMax, PrivateMemoryKb(::getpid()));
        }
    }
    std::printf("window soak: 200 rows, 1000 ticks; descriptors %ld at tick 100, at most %ld; "
                "private memory %ld KiB "
                "at tick 100, at most %ld KiB\n",
                fds, fdsMax, memory, memoryMax);
    EXPECT_EQ(fdsMax, fds);
    // Each row keeps its history, up to its bound; nothing else may grow.
    const long historyKb = static_cast<long>(form.Watch().Size() * History::DefaultCapacity *
                                             sizeof(HistoryPoint) / 1024);
    EXPECT_LE(memoryMax - memory, 1024 + historyKb);
    EXPECT_EQ(Cell(199, 9), "");
}

} // namespace
} // namespace Velkaro::Test
