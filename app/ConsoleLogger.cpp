#include "ConsoleLogger.h"

#include "presenter/Interval.h"
#include "procinfo/LogFile.h"
#include "procinfo/LogFormat.h"
#include "procinfo/Printable.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace Velkaro {

namespace {

// Writes to a stream that may be closed, a closed pipe or missing: what
// cannot be written is dropped.
void WriteQuietly(std::FILE* stream, std::string_view text) {
    if (stream == nullptr) return;
    (void)std::fwrite(text.data(), 1, text.size(), stream);
    (void)std::fflush(stream);
}

// Sleeps for milliseconds; false for a negative count, which cannot be slept.
bool SleepMilliseconds(std::int32_t milliseconds) {
    if (milliseconds < 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return true;
}

} // namespace

std::int32_t ParseInterval(std::string_view text, std::int32_t fallback) {
    // Past 2^31 no value is an int32 either way.
    constexpr std::uint64_t Limit = 2147483648ULL;
    const auto decimal = ParseDecimal(text, Limit);
    if (!decimal || decimal->magnitude > Limit) return fallback;
    if (decimal->negative)
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(decimal->magnitude));
    if (decimal->magnitude > Limit - 1) return fallback;
    return static_cast<std::int32_t>(decimal->magnitude);
}

std::string Banner(std::string_view cFileName, std::string_view cProcessName,
                   std::int32_t iUpdate) {
    std::string banner = "File:";
    banner += cFileName;
    banner += " Process:";
    banner += cProcessName;
    banner += " Interval:";
    banner += ToText(iUpdate);
    banner += "\r\n";
    return banner;
}

std::string ConsoleHeader() {
    std::string header(LogFormat::ConsoleHeader);
    header += LogFormat::LineEnd;
    return header;
}

std::string ConsoleLine(std::string_view time, const ProcessSample& sample,
                        std::string_view cProcessName) {
    std::string line;
    line.reserve(160);
    line += time;
    // The fields after the time, the name among them at its place.
    std::size_t place = 1;
    for (const FigureSpec& figure : Figures) {
        if (place++ == ConsoleNamePlace) {
            line += LogFormat::Separator;
            line += cProcessName;
            ++place;
        }
        line += LogFormat::Separator;
        line += FigureText(sample, figure);
    }
    line += LogFormat::LineEnd;
    return line;
}

std::error_code LogPass(const ProcessTable& table, const std::string& cFileName,
                        std::string_view cProcessName, std::size_t* written) {
    std::size_t ignored = 0;
    std::size_t& count = written != nullptr ? *written : ignored;
    count = 0;
    const auto processes = table.GetProcessesByName(cProcessName);
    if (!processes) return {};
    // The lines of one second carry one stamp, made once.
    std::time_t stamped = -1;
    std::string time;
    for (const Process& process : *processes) {
        if (const std::time_t now = std::time(nullptr); now != stamped) {
            time = TimeStampText(now);
            stamped = now;
        }
        const auto sample = table.ReadSample(process);
        if (!sample) return {};
        if (auto error = LogFile::AppendText(cFileName, ConsoleLine(time, *sample, cProcessName)))
            return error;
        ++count;
    }
    return {};
}

std::string LossNotice::Pass(std::string_view cFileName, std::error_code error,
                             std::size_t written) {
    const std::string file = Printable(std::string(cFileName));
    if (error) {
        if (losing_) {
            ++lost_;
            return {};
        }
        losing_ = true;
        lost_ = 1;
        return "velkaro: cannot write log file " + file + ": " + error.message() +
               "; lines are lost until it can be written again\n";
    }
    if (!losing_ || written == 0) return {};
    losing_ = false;
    return "velkaro: log file " + file + " is written again; " +
           ToText(static_cast<std::int64_t>(lost_)) + (lost_ == 1 ? " pass" : " passes") +
           " lost lines\n";
}

void LogProcess(const std::string& cFileName, const std::string& cProcessName,
                std::int32_t iUpdate) {
    ProcessTable table;
    // How the passes find their processes, said once on standard error where
    // there is a choice.
    if (const std::string note = table.FollowProcessEvents().note; !note.empty()) {
        // Standard error may share its file with standard output, and the log
        // may be that file (velkaro /dev/stdout NAME > file 2>&1): the log's
        // lines went to its end, past where standard error stands, so the note
        // goes to the end too rather than over the header. Where standard
        // error cannot seek (a terminal, a pipe) this changes nothing.
        (void)std::fseek(stderr, 0, SEEK_END);
        WriteQuietly(stderr, "velkaro: " + note + "\n");
    }
    LossNotice notice;
    do {
        std::size_t written = 0;
        const auto error = LogPass(table, cFileName, cProcessName, &written);
        // A pipe whose reader is gone (velkaro /dev/stdout NAME | head) can
        // never be written again: end, rather than fail every pass for ever.
        if (error == std::errc::broken_pipe) {
            WriteQuietly(stderr, "velkaro: cannot write log file " + Printable(cFileName) + ": " +
                                     error.message() + "\n");
            return;
        }
        if (const std::string message = notice.Pass(cFileName, error, written); !message.empty()) {
            (void)std::fseek(stderr, 0, SEEK_END); // as the note above
            WriteQuietly(stderr, message);
        }
    } while (SleepMilliseconds(iUpdate));
}

int RunConsole(const std::vector<std::string>& args) {
    const std::string& cFileName = args.at(0);
    const std::string& cProcessName = args.at(1);
    const std::int32_t iUpdate = args.size() == 3 ? ParseInterval(args[2]) : DefaultInterval;

    WriteQuietly(stdout, Banner(cFileName, cProcessName, iUpdate));

    std::error_code error = LogFile::DeleteIfPresent(cFileName);
    if (!error) error = LogFile::AppendText(cFileName, ConsoleHeader());
    if (error) {
        WriteQuietly(stderr, "velkaro: cannot create log file " + Printable(cFileName) + ": " +
                                 error.message() + "\n");
        return 1;
    }
    LogProcess(cFileName, cProcessName, iUpdate);
    // Logging goes on without end unless the interval is negative (one pass,
    // then status 0), or the log can never be written again.
    return iUpdate < 0 ? 0 : 1;
}

} // namespace Velkaro
