// tickbench NAME TICKS LOGDIR: the watch list's refresh pass over every process
// of NAME (one row each), without a window, against the floor's direct samples
// of the same processes; then the window's whole tick (the pass and the view's
// update) over the same rows. Prints
// "rows R pass_ns N floor_ns N tick_ns N hwm_kb N".
#include "FloorReader.h"
#include "ui/VelkaroForm.h"
#include "watch/WatchList.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>

#include <algorithm>
#include <ctime>
#include <fstream>

namespace {

long long ThreadNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

long long Median(std::vector<long long> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

long PeakResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: tickbench NAME TICKS LOGDIR\n");
        return 2;
    }
    const int ticks = std::atoi(argv[2]);
    const std::string logDir = argv[3];

    // The refresh pass alone, as every front end runs it.
    Velkaro::WatchList watch(Velkaro::ProcessTable(), logDir);
    watch.Add(argv[1]);
    const int rows = static_cast<int>(watch.Size());
    std::vector<int> pids;
    for (const auto& row : watch.Rows())
        pids.push_back(row.id);

    std::vector<long long> pass, floor, tick;
    const std::string floorLog = logDir + "/floor.csv";
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < ticks + 3; ++i) {
        long long start = ThreadNanoseconds();
        watch.Refresh();
        if (i >= 3) pass.push_back(ThreadNanoseconds() - start);
        start = ThreadNanoseconds();
        for (const int pid : pids)
            Floor::SampleAndLog(proc, pid, floorLog.c_str());
        if (i >= 3) floor.push_back(ThreadNanoseconds() - start);
    }
    ::close(proc);

    // The window's tick: the same pass and the view's update.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Velkaro::VelkaroForm form;
    form.show();
    form.FolderTextBox->setText(QString::fromStdString(logDir));
    form.RefreshButton_Click();
    form.ProcessNameComboBox->setCurrentIndex(
        form.ProcessNameComboBox->findText(QString::fromUtf8(argv[1])));
    form.AddProcessButton_Click();
    for (int i = 0; i < ticks + 3; ++i) {
        const long long start = ThreadNanoseconds();
        form.RefreshTimer_Tick();
        if (i >= 3) tick.push_back(ThreadNanoseconds() - start);
    }
    std::printf("rows %d pass_ns %lld floor_ns %lld tick_ns %lld hwm_kb %ld\n", rows, Median(pass),
                Median(floor), Median(tick), PeakResidentKb());
    return 0;
}
