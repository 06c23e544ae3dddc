// tickbench NAME TICKS LOGDIR: the window's refresh tick over every process of
// NAME (one row each), against the floor's direct samples of the same
// processes. Prints "rows R tick_ns N floor_ns N hwm_kb N".
#include "FloorReader.h"
#include "ui/VelkaroForm.h"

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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QString name = QString::fromUtf8(argv[1]);
    const int ticks = std::atoi(argv[2]);
    const std::string logDir = argv[3];

    Velkaro::VelkaroForm form;
    form.show();
    form.FolderTextBox->setText(QString::fromStdString(logDir));
    form.RefreshButton_Click();
    form.ProcessNameComboBox->setCurrentIndex(form.ProcessNameComboBox->findText(name));
    form.AddProcessButton_Click();
    const int rows = form.ProcessDetailListView->rowCount();
    std::vector<int> pids;
    for (int row = 0; row < rows; ++row)
        pids.push_back(form.ProcessDetailListView->item(row, 1)->text().toInt());

    std::vector<long long> tick, floor;
    const std::string floorLog = logDir + "/floor.csv";
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < ticks + 3; ++i) {
        long long start = ThreadNanoseconds();
        form.RefreshTimer_Tick();
        if (i >= 3) tick.push_back(ThreadNanoseconds() - start);
        start = ThreadNanoseconds();
        for (const int pid : pids)
            Floor::SampleAndLog(proc, pid, floorLog.c_str());
        if (i >= 3) floor.push_back(ThreadNanoseconds() - start);
    }
    ::close(proc);
    std::printf("rows %d tick_ns %lld floor_ns %lld hwm_kb %ld\n", rows, Median(tick),
                Median(floor), PeakResidentKb());
    return 0;
}
