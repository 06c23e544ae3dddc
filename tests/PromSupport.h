// What the exporter's and Prometheus's tests share: the exporter and a
// Prometheus server run for a test, HTTP requests to them, and raw bytes for
// the requests a proper client would never send.
#pragma once

#include "TestSupport.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Velkaro::Test {

// A program on the PATH or in /usr/bin; empty when it is not installed.
std::string FindProgram(const std::string& name);

// A TCP port on loopback that nothing listens on at this moment.
int FreePort();

struct HttpReply {
    int status = 0; // 0: no answer (refused, timed out, closed)
    std::string body;
    std::map<std::string, std::string> headers;
};
HttpReply HttpGet(int port, const std::string& path,
                  const std::vector<std::pair<std::string, std::string>>& headers = {});

// Sends the bytes on a fresh connection and returns what comes back until the
// server closes it or the deadline passes, or with headOnly until the reply's
// head is complete; the time it took in *seconds.
std::string RawExchange(int port, const std::string& bytes, std::chrono::milliseconds deadline,
                        double* seconds = nullptr, bool headOnly = false);

// velkaro-exporter for the names, on a free loopback port, with the options
// given besides.
class RunningExporter {
public:
    explicit RunningExporter(std::vector<std::string> names, std::vector<std::string> options = {});
    int port() const { return port_; }
    bool ok() const { return port_ > 0; }
    std::string Metrics(); // the body of GET /metrics, empty on failure
    Command& command() { return *command_; }

private:
    std::unique_ptr<Command> command_;
    int port_ = 0;
};

// Debian's prometheus on a free loopback port with its storage in a
// temporary folder; stopped when it goes.
class RunningPrometheus {
public:
    // config: the YAML of its configuration; storage: a folder of blocks to
    // start from, or empty for a fresh one.
    RunningPrometheus(const std::string& config, const std::string& storage = {});
    bool ok() const { return ready_; }
    int port() const { return port_; }
    std::string Log() const { return command_ ? command_->Stderr() : std::string(); }
    // The values of an instant query at time (seconds since the epoch; 0: now),
    // by the series' labels as "name=...,id=..." (only those two); empty when
    // the query fails.
    std::map<std::string, double> Query(const std::string& query, double time = 0);

private:
    TempDir dir_;
    std::unique_ptr<Command> command_;
    int port_ = 0;
    bool ready_ = false;
};

// Why the Prometheus tests cannot run here; empty when they can.
std::string WhyNoPrometheus();

} // namespace Velkaro::Test
