// reportgen FILE PROCESSES SECONDS INTERVAL_S: writes a console log for
// velkaro-report to read, as the console logger would have written it over
// SECONDS from 2026-12-01 00:00 local time: the header, then one line per
// process every INTERVAL_S seconds, in time order.
//
// The figures look like a busy machine's: every process has its own size, a
// collector's sawtooth with cycles of varying length and noise on each
// figure, threads and handles that wobble about their level, and a virtual
// size that moves in arenas and whose peak only rises. The middle process
// leaks private memory and, with twenty processes or more, one more leaks
// handles, so the report has real work to do. The same arguments always give
// the same file.
#include "procinfo/LogFormat.h"
#include "procinfo/TimeStamp.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace Velkaro;

constexpr double MiB = 1024.0 * 1024.0;
constexpr std::uint64_t Arena = 64 * 1024 * 1024;

// splitmix64: fast and good enough for noise.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; } // [0, 1)
    // Near normal with mean 0 and sd 1 (the sum of four uniforms).
    double Normal() { return (Unit() + Unit() + Unit() + Unit() - 2.0) * 1.7320508075688772; }

private:
    std::uint64_t state_;
};

struct MadeProcess {
    std::string name;
    std::int32_t id = 0;
    std::string_view priority;
    double privateBase = 0; // bytes
    double sawtooth = 0;    // the collector's climb over one cycle, bytes
    double period = 0;      // a cycle's mean length, seconds
    double cycleStart = 0;  // seconds
    double cycleLength = 0; // seconds: each cycle draws its own
    double noise = 0;       // sd of the private memory's noise, bytes
    double leakPerHour = 0; // bytes of private memory
    double handlesLeakPerHour = 0;
    double workingShare = 0; // working set / private memory
    double virtualExtra = 0; // virtual size above the private memory, bytes
    int threads = 0, handles = 0;
    std::uint64_t peakVirtual = 0;
};

std::vector<MadeProcess> MakeProcesses(int count, Random& random) {
    static constexpr std::array<std::string_view, 12> Names{
        "dbserver", "webworker", "indexer", "mailqueue",  "scheduler", "gateway",
        "cache",    "thumbnail", "backup",  "printspool", "metrics",   "search"};
    std::vector<MadeProcess> processes(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        MadeProcess& p = processes[static_cast<std::size_t>(i)];
        p.name = Names[static_cast<std::size_t>(i) % Names.size()];
        if (i >= static_cast<int>(Names.size()))
            p.name.append(1, '-').append(std::to_string(i / static_cast<int>(Names.size())));
        p.id = 1200 + i * 37;
        p.priority = LogFormat::PriorityNames[i % 7 == 3 ? 1 : i % 11 == 5 ? 4 : 2];
        p.privateBase = (8 + random.Unit() * 500) * MiB;
        p.sawtooth = p.privateBase * (0.02 + random.Unit() * 0.08);
        p.period = 30 + random.Unit() * 600;
        p.cycleLength = p.period * (0.5 + random.Unit());
        p.cycleStart = -random.Unit() * p.cycleLength;
        p.noise = p.privateBase * 0.003;
        p.workingShare = 0.6 + random.Unit() * 0.5;
        p.virtualExtra = std::floor(100 + random.Unit() * 2000) * MiB;
        p.threads = 1 + static_cast<int>(random.Unit() * 60);
        p.handles = 10 + static_cast<int>(random.Unit() * 400);
    }
    processes[static_cast<std::size_t>(count) / 2].leakPerHour = 3 * MiB;
    if (count >= 20) processes[static_cast<std::size_t>(count) - 4].handlesLeakPerHour = 40;
    return processes;
}

// A buffered writer: the file is written in large blocks.
class Writer {
public:
    explicit Writer(std::FILE* file) : file_(file), buffer_(1 << 20) {}
    ~Writer() { Flush(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool ok() const { return ok_; }
    // Room for one whole line, then where to write it.
    char* Reserve(std::size_t bytes) {
        if (buffer_.size() - used_ < bytes) Flush();
        return buffer_.data() + used_;
    }
    void Commit(char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }
    void Flush() {
        if (used_ > 0 && std::fwrite(buffer_.data(), 1, used_, file_) != used_) ok_ = false;
        used_ = 0;
    }

private:
    std::FILE* file_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    bool ok_ = true;
};

char* Put(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

char* PutNumber(char* at, std::uint64_t value) {
    return std::to_chars(at, at + 20, value).ptr;
}

std::uint64_t Bytes(double value) {
    return value < 4096 ? 4096 : static_cast<std::uint64_t>(value);
}

int Usage() {
    std::fprintf(stderr, "usage: reportgen FILE PROCESSES SECONDS INTERVAL_S\n");
    return 2;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) return Usage();
    const int count = std::atoi(argv[2]);
    const long seconds = std::atol(argv[3]);
    const long interval = std::atol(argv[4]);
    if (count < 1 || seconds < 1 || interval < 1) return Usage();
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(argv[1], "wb"));
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    Random random(0x5eed0000u + static_cast<unsigned>(count));
    std::vector<MadeProcess> processes = MakeProcesses(count, random);

    std::tm when{};
    when.tm_year = 126;
    when.tm_mon = 11;
    when.tm_mday = 1;
    when.tm_isdst = -1;
    const std::time_t start = std::mktime(&when);

    bool ok = true;
    {
        Writer out(file.get());
        char* at = out.Reserve(LogFormat::ConsoleHeader.size() + 1);
        at = Put(at, LogFormat::ConsoleHeader);
        *at++ = LogFormat::LineEnd;
        out.Commit(at);
        for (long t = 0; t < seconds; t += interval) {
            const std::string stamp = TimeStampText(start + t, TimeStampForm::Iso);
            const double hours = static_cast<double>(t) / 3600;
            for (MadeProcess& p : processes) {
                while (static_cast<double>(t) >= p.cycleStart + p.cycleLength) {
                    p.cycleStart += p.cycleLength;
                    p.cycleLength = p.period * (0.5 + random.Unit());
                }
                const double cycle = (static_cast<double>(t) - p.cycleStart) / p.cycleLength;
                const double privateBytes = p.privateBase + p.sawtooth * cycle +
                                            p.noise * random.Normal() + p.leakPerHour * hours;
                const double working =
                    privateBytes * p.workingShare + p.noise * 0.5 * random.Normal();
                // Address space is reserved in arenas of 64 MiB.
                const std::uint64_t virtualSize =
                    Bytes(p.virtualExtra) +
                    static_cast<std::uint64_t>(std::ceil(privateBytes / Arena)) * Arena;
                if (virtualSize > p.peakVirtual) p.peakVirtual = virtualSize;
                const double threadWobble = random.Unit();
                const int threads =
                    p.threads + (threadWobble < 0.1 ? 1 : 0) + (threadWobble > 0.97 ? 2 : 0);
                const int handles = p.handles + static_cast<int>(random.Unit() * 6) +
                                    static_cast<int>(p.handlesLeakPerHour * hours);

                at = out.Reserve(stamp.size() + p.name.size() + 160);
                at = Put(at, stamp);
                *at++ = LogFormat::Separator;
                at = PutNumber(at, static_cast<std::uint64_t>(p.id));
                *at++ = LogFormat::Separator;
                at = Put(at, p.priority);
                *at++ = LogFormat::Separator;
                at = Put(at, p.name);
                for (const std::uint64_t figure :
                     {Bytes(privateBytes), static_cast<std::uint64_t>(threads),
                      static_cast<std::uint64_t>(handles), Bytes(working), virtualSize,
                      p.peakVirtual}) {
                    *at++ = LogFormat::Separator;
                    at = PutNumber(at, figure);
                }
                *at++ = LogFormat::LineEnd;
                out.Commit(at);
            }
        }
        out.Flush();
        ok = out.ok();
    }
    if (!ok || std::fclose(file.release()) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
