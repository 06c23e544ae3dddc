// Console logging: every process of one name into one CSV file, one line per
// process per pass, without a window.
#pragma once

#include "procinfo/ProcessSample.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace Velkaro {

constexpr std::int32_t DefaultInterval = 1000; // milliseconds

// A decimal int32 with optional white space around it and an optional sign;
// anything else, or a value outside the int32 range, gives fallback.
std::int32_t ParseInterval(std::string_view text, std::int32_t fallback = DefaultInterval);

// "File:{0} Process:{1} Interval:{2}" and CR LF.
std::string Banner(std::string_view cFileName, std::string_view cProcessName, std::int32_t iUpdate);

// The console log's first line, LF included.
std::string ConsoleHeader();

// One line of the console log: the time and the figures in the order of
// procinfo/Figures.h, with the name as typed at its place (after the ID and
// the priority class); LF included. Nothing is quoted.
std::string ConsoleLine(std::string_view time, const ProcessSample& sample,
                        std::string_view cProcessName);

// One pass: a line for every process of the name, in the order of the look-up.
// A failure drops the rest of the pass; lines already written stay. Returns
// the failure of the append that ended the pass, if one did; *written, when
// given, is the count of lines written.
std::error_code LogPass(const ProcessTable& table, const std::string& cFileName,
                        std::string_view cProcessName, std::size_t* written = nullptr);

// Lines the log refuses are told, not lost without a word: once when passes
// start losing lines, with the reason, and once when a pass is written whole
// again, with how many passes lost lines in between. Pass gives the message
// for standard error (LF included), or nothing where nothing changed.
class LossNotice {
public:
    // error: the failure that ended the pass, if one did; written: the
    // lines of the pass written. A pass with nothing to write tells nothing.
    std::string Pass(std::string_view cFileName, std::error_code error, std::size_t written);
    bool Losing() const { return losing_; }

private:
    bool losing_ = false;
    std::size_t lost_ = 0; // passes that lost lines since the log refused them
};

// Passes without end, iUpdate milliseconds apart. A negative interval cannot
// be slept: logging ends after the first pass. A log that can never be written
// again (a pipe whose reader is gone) ends logging, with a message on standard
// error.
void LogProcess(const std::string& cFileName, const std::string& cProcessName,
                std::int32_t iUpdate);

// The console mode from its two or three arguments: banner, a fresh file with
// its header, then logging. Returns the exit status: 1 when the log file cannot
// be made or can no longer be written, with the reason on standard error.
int RunConsole(const std::vector<std::string>& args);

} // namespace Velkaro
