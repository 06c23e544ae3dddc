// What velkaro-exporter's programs share on every system: the command line
// and what each request gets.
#pragma once

#include "Exporter.h"
#include "Http.h"
#include "Listen.h"
#include "State.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Velkaro::Exporter {

struct CommandLine {
    ListenAddress listen{DefaultAddress, DefaultPort};
    std::vector<std::string> names;
    std::string webConfig; // --web.config.file; empty when not given
    std::string stateDir;  // --state-dir; empty when not given
};

// The command line read, or what to print and the exit status instead
// (--help and --version: 0 on standard output; a fault: 2 on standard error).
struct ParsedCommandLine {
    std::optional<CommandLine> line;
    int status = 0;
    std::string output; // ends in a line feed
};
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// --state-dir: the histories read back at the start and written at most once
// a minute, and once more when this goes.
struct KeptState {
    std::unique_ptr<StateDir> dir;
    std::unique_ptr<StateKeeper> keeper;
};
// Empty *error: kept (or nothing asked); else why the folder cannot be used.
// A state file that cannot be read is said on standard error.
KeptState KeepState(const std::string& path, Collector& collector, std::string* error);

// What a request gets: the page, the metrics, or a refusal. maxHeaders: the
// header lines a request may have.
Answer Route(const Request& request, Collector& collector, std::size_t maxHeaders);

} // namespace Velkaro::Exporter
