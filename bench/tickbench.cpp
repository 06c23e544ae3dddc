// tickbench: what the window costs, each figure the median over its passes, in
// CPU time of the thread that does the work.
//
//   tickbench rows TICKS LOGDIR NAME...
//     For each NAME, the watch list's refresh pass over every process of that
//     name (one row each), without a window, against the floor's direct
//     samples of the same processes, and the window's whole tick (the pass and
//     the view's update) over the same rows, the three taken in turn, and the
//     names in turn, each step with cold caches. Prints one line "rows R
//     pass_ns N floor_ns N tick_ns N" per name.
//   tickbench memory NAME TICKS LOGDIR
//     The window alone, watching every process of NAME for TICKS ticks. Prints
//     "rows R hwm_kb N history_kb N": its peak resident size, and what the
//     rows' histories hold once they are full.
//   tickbench view ROWS TICKS WORKDIR [CHANGING]
//     ROWS processes of a fake process table, the figures of the first
//     CHANGING of them (all when not given) changing before every tick: the
//     view's update of the window's list (the second half of its tick), and
//     the refresh pass over the same table. Prints "rows R changing C pass_ns
//     N view_ns N".
//   tickbench names TIMES
//     Reading the name of every process from the table, against filling the
//     drop-down (which reads them, sorts them and lists them), in turn. Prints
//     "names N read_ns N fill_ns N".
#include "FloorReader.h"
#include "ui/VelkaroForm.h"
#include "watch/WatchList.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTableView>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace {

long long ThreadNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

long long Timed(const std::function<void()>& work) {
    const long long start = ThreadNanoseconds();
    work();
    return ThreadNanoseconds() - start;
}

long long Median(std::vector<long long> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

long PeakResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// The warm-up passes, not counted: the first pass opens the logs.
constexpr int WarmUp = 3;

// A window over the processes of name, logging into folder.
void OpenWindow(Velkaro::VelkaroForm& form, const std::string& name, const std::string& folder) {
    form.show();
    form.SetFolder(QString::fromStdString(folder));
    form.RefreshButton_Click();
    form.ProcessNameComboBox->setCurrentIndex(
        form.ProcessNameComboBox->findText(QString::fromStdString(name)));
    form.AddProcessButton_Click();
}

// Writes over a buffer larger than the caches, so that the next step starts
// with caches that hold other work, as a tick once a second does.
class CacheEvictor {
public:
    void operator()() {
        for (std::size_t i = 0; i < buffer_.size(); i += 64)
            buffer_[i] = static_cast<char>(buffer_[i] + 1);
    }

private:
    std::vector<char> buffer_ = std::vector<char>(std::size_t{64} << 20);
};

// One group of rows: the core's watch list, a window, and the floor's log.
struct RowGroup {
    std::unique_ptr<Velkaro::WatchList> watch;
    std::unique_ptr<Velkaro::VelkaroForm> form;
    std::vector<int> pids;
    std::string floorLog;
    std::vector<long long> pass, floor, tick;
};

int Rows(int ticks, const std::string& logDir, const std::vector<std::string>& names) {
    std::vector<RowGroup> groups(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string dir = logDir + "/" + names[i];
        const std::string coreLogs = dir + "/core", windowLogs = dir + "/window";
        std::filesystem::create_directories(coreLogs);
        std::filesystem::create_directories(windowLogs);
        RowGroup& group = groups[i];
        group.watch = std::make_unique<Velkaro::WatchList>(Velkaro::ProcessTable(), coreLogs);
        group.watch->Add(names[i]);
        group.form = std::make_unique<Velkaro::VelkaroForm>();
        OpenWindow(*group.form, names[i], windowLogs);
        for (const auto& row : group.watch->Rows())
            group.pids.push_back(row.id);
        group.floorLog = dir + "/floor.csv";
    }
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    CacheEvictor evict;
    // The groups take turns, tick by tick, so that a change in the machine's
    // pace falls on all of them alike. Each step starts with cold caches: a
    // window ticks once a second, with the rest of the machine running in
    // between, and a step that found the processes warm from the one before
    // would be favoured.
    for (int i = 0; i < ticks + WarmUp; ++i) {
        for (RowGroup& group : groups) {
            evict();
            const long long p = Timed([&] { group.watch->Refresh(); });
            evict();
            const long long f = Timed([&] {
                for (const int pid : group.pids)
                    Floor::SampleAndLog(proc, pid, group.floorLog.c_str());
            });
            evict();
            const long long t = Timed([&] { group.form->RefreshTimer_Tick(); });
            if (i < WarmUp) continue;
            group.pass.push_back(p);
            group.floor.push_back(f);
            group.tick.push_back(t);
        }
    }
    ::close(proc);
    for (const RowGroup& group : groups) {
        std::printf("rows %zu pass_ns %lld floor_ns %lld tick_ns %lld\n", group.pids.size(),
                    Median(group.pass), Median(group.floor), Median(group.tick));
    }
    return 0;
}

int Memory(const std::string& name, int ticks, const std::string& logDir) {
    std::filesystem::create_directories(logDir);
    Velkaro::VelkaroForm form;
    OpenWindow(form, name, logDir);
    for (int i = 0; i < ticks; ++i)
        form.RefreshTimer_Tick();
    const std::size_t rows =
        static_cast<std::size_t>(form.ProcessDetailListView->model()->rowCount());
    const std::size_t historyKb =
        rows * Velkaro::History::DefaultCapacity * sizeof(Velkaro::HistoryPoint) / 1024;
    std::printf("rows %zu hwm_kb %ld history_kb %zu\n", rows, PeakResidentKb(), historyKb);
    return 0;
}

// One process of the fake table: the files the process table reads, with
// figures that depend on the tick, so that every row changes at every tick.
void WriteFakeProcess(const std::string& root, int pid, int tick) {
    const std::string dir = root + "/" + std::to_string(pid);
    if (tick == 0) {
        std::filesystem::create_directories(dir + "/fd");
        for (const char* fd : {"0", "1", "2"})
            std::ofstream(dir + "/fd/" + fd).put('\n');
        std::ofstream(dir + "/comm") << "vkview\n";
        std::ofstream(dir + "/cmdline") << "vkview" << '\0';
    }
    const int threads = 1 + tick % 2;
    std::string stat = std::to_string(pid) + " (vkview) S";
    for (int field = 4; field <= 52; ++field) {
        stat += ' ';
        stat += field == 20 ? std::to_string(threads) : "0";
    }
    std::ofstream(dir + "/stat") << stat << '\n';
    const long kb = 10000 + tick * 4;
    std::ofstream(dir + "/status")
        << "Name:\tvkview\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t" << pid << "\nPid:\t" << pid
        << "\nPPid:\t1\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\nFDSize:\t64\nVmPeak:\t" << kb + 200
        << " kB\nVmSize:\t" << kb + 100 << " kB\nVmLck:\t0 kB\nVmHWM:\t" << kb << " kB\nVmRSS:\t"
        << kb << " kB\nVmData:\t" << kb / 2 << " kB\nVmStk:\t132 kB\nThreads:\t" << threads
        << "\nSigQ:\t0/63441\n";
}

int View(int rows, int ticks, const std::string& workDir, int changing) {
    const std::string root = workDir + "/proc", coreLogs = workDir + "/core",
                      windowLogs = workDir + "/window";
    for (const std::string& dir : {root, coreLogs, windowLogs})
        std::filesystem::create_directories(dir);
    constexpr int FirstPid = 100000;
    for (int pid = FirstPid; pid < FirstPid + rows; ++pid)
        WriteFakeProcess(root, pid, 0);
    Velkaro::WatchList watch{Velkaro::ProcessTable(root), coreLogs};
    watch.Add("vkview");
    Velkaro::VelkaroForm form(root);
    OpenWindow(form, "vkview", windowLogs);

    std::vector<long long> pass, view;
    for (int i = 1; i <= ticks + WarmUp; ++i) {
        for (int pid = FirstPid; pid < FirstPid + changing; ++pid)
            WriteFakeProcess(root, pid, i);
        const long long p = Timed([&] { watch.Refresh(); });
        form.Watch().Refresh();
        const long long v = Timed([&] { form.ShowChanges(); });
        if (i <= WarmUp) continue;
        pass.push_back(p);
        view.push_back(v);
    }
    std::printf("rows %zu changing %d pass_ns %lld view_ns %lld\n", watch.Size(), changing,
                Median(pass), Median(view));
    return 0;
}

int Names(int times) {
    const Velkaro::ProcessTable table;
    Velkaro::VelkaroForm form;
    form.show();
    std::vector<long long> read, fill;
    std::size_t names = 0;
    for (int i = 0; i < times + 1; ++i) {
        const long long r = Timed([&] { names = table.GetProcesses()->size(); });
        const long long f = Timed([&] { form.RefreshButton_Click(); });
        if (i == 0) continue;
        read.push_back(r);
        fill.push_back(f);
    }
    std::printf("names %zu read_ns %lld fill_ns %lld\n", names, Median(read), Median(fill));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "rows" && argc >= 5)
        return Rows(std::atoi(argv[2]), argv[3], std::vector<std::string>(argv + 4, argv + argc));
    if (mode == "memory" && argc == 5) return Memory(argv[2], std::atoi(argv[3]), argv[4]);
    if (mode == "view" && (argc == 5 || argc == 6)) {
        const int rows = std::atoi(argv[2]);
        return View(rows, std::atoi(argv[3]), argv[4], argc == 6 ? std::atoi(argv[5]) : rows);
    }
    if (mode == "names" && argc == 3) return Names(std::atoi(argv[2]));
    std::fprintf(stderr, "usage: tickbench rows TICKS LOGDIR NAME... | memory NAME TICKS LOGDIR | "
                         "view ROWS TICKS WORKDIR [CHANGING] | "
                         "names TIMES\n");
    return 2;
}
