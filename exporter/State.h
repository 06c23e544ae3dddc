// The exporter's state on disk: the history of every process it serves, kept
// in one file of a folder of its own (--state-dir), so that after a restart
// the processes still running go on with their histories and verdicts.
//
// The file is written whole or not at all: to a file beside it, synced, then
// renamed over it and the folder synced, so a crash or a power cut leaves the
// last state written. It is binary, little-endian:
//
//   "VKXSTATE"  u32 version (1)  u32 processes
//   per process: u32 name bytes, name, i32 id, f64 start time, u64 stride,
//                u32 samples added, u32 points,
//                per point: f64 time, u32 sequence, u8 priority, u8 gone,
//                           6 x i64 figures (62 bytes)
//   u32 CRC-32 of every byte before it
//
// A file that does not read whole as this is set aside (renamed with
// ".damaged-" and the time) and never trusted.
#pragma once

#include "watch/History.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Velkaro::Exporter {

// One process's history as the file keeps it; identified by the name it was
// watched under, its identifier and its start time (seconds since the epoch).
struct SavedHistory {
    std::string name;
    std::int32_t id = 0;
    double start = 0;
    std::uint64_t stride = 1;
    std::uint32_t samples = 0;
    std::vector<HistoryPoint> points;
};

inline constexpr std::uint32_t StateVersion = 1;
inline constexpr const char* StateFileName = "histories.state";
// The file written aside before it replaces the state.
inline constexpr const char* NewStateFileName = "histories.state.new";
// Far past what the bounded histories of any number of processes a machine
// runs come to; a file larger than this is not one the exporter wrote.
inline constexpr std::size_t MaxStateFileBytes = std::size_t{1} << 30;

// CRC-32 (IEEE 802.3, as zlib's crc32) of the bytes.
std::uint32_t Crc32(std::string_view bytes);

// Builds a state file's bytes, one process at a time.
class StateWriter {
public:
    StateWriter();
    void Add(std::string_view name, std::int32_t id, double start, const History& history);
    std::string Finish(); // the whole file, its count and checksum in place

private:
    std::string bytes_;
    std::uint32_t count_ = 0;
};

// The histories of a state file's bytes; nothing when the bytes are not a
// whole state file of this version (cut short, a byte changed, another
// version, a count that overruns the bytes).
std::optional<std::vector<SavedHistory>> ReadState(std::string_view bytes);

// The folder that keeps the state, opened once (made where it is missing,
// for its owner alone: mode 0700, or on Windows an access list of its owner,
// the system and the administrators); the files are reached through it, so
// the folder stays the one opened (on Windows it is held open, and cannot be
// moved or removed meanwhile).
class StateDir {
public:
    // Empty error(): ready; else why the folder cannot be used.
    explicit StateDir(const std::string& path);
    ~StateDir();
    StateDir(const StateDir&) = delete;
    StateDir& operator=(const StateDir&) = delete;

    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

    // The histories kept there: none where there is no file. A file that
    // cannot be read as a state is renamed aside and *warning tells so.
    std::vector<SavedHistory> Load(std::string* warning);
    // Replaces the state file by these bytes, whole or not at all; empty on
    // success, else why not.
    std::string Write(std::string_view bytes);

private:
    std::string path_;
    std::string error_;
#if defined(_WIN32)
    struct Held;
    std::unique_ptr<Held> held_; // the folder's handle
#else
    int fd_ = -1;
#endif
};

// Writes the state given by encode to the folder at most once an interval,
// from a thread of its own so that no scrape waits for the disk, and once
// more when it goes. encode returns nothing when nothing changed since the
// last call.
class StateKeeper {
public:
    using Encode = std::function<std::optional<std::string>()>;
    StateKeeper(StateDir& dir, Encode encode,
                std::chrono::milliseconds interval = std::chrono::minutes(1));
    ~StateKeeper();
    StateKeeper(const StateKeeper&) = delete;
    StateKeeper& operator=(const StateKeeper&) = delete;

private:
    void Save();

    StateDir& dir_;
    Encode encode_;
    std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::string lastError_;
    std::thread thread_;
};

} // namespace Velkaro::Exporter
