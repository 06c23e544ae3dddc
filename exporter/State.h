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
// The most processes a state holds: as many as one machine runs at once.
// Linux numbers its processes below PID_MAX_LIMIT, 2^22 on 64-bit systems
// whatever pid_max is set to; Windows, whose every process takes far more of
// the memory, runs fewer.
inline constexpr std::uint64_t MaxStateProcesses = std::uint64_t{1} << 22;
// The longest name a state holds: far past any process name a system gives.
inline constexpr std::uint32_t MaxStateNameBytes = 4096;

// The most bytes a state of so many histories takes: each at its longest,
// a name of MaxStateNameBytes and a full history (History::DefaultCapacity
// points, past which a history thins itself). A file larger than that for
// the count of histories it says it holds, or larger than that for
// MaxStateProcesses, is not one the exporter wrote.
std::uint64_t MaxStateBytes(std::uint64_t histories);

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

// Reads up to size bytes of a file at offset into out: the bytes read, 0 past
// its end, or -1 when it cannot be read.
using ReadAt = std::function<std::int64_t(std::uint64_t offset, char* out, std::size_t size)>;

// A state file read, or why it was not.
struct StateRead {
    enum class Fault {
        None,
        Damaged,  // cut short, a byte changed, another version, or unreadable
        TooLarge, // larger than any state the exporter writes: not one of its own
    };
    Fault fault = Fault::None;
    std::vector<SavedHistory> histories;
    std::string why; // of TooLarge: "N bytes, while K histories take M bytes at most"
};

// The histories of a state file of size bytes, read through read a block at
// a time, never whole: its size is held against MaxStateBytes before
// anything else is read, its checksum checked over every byte next, and only
// then is it decoded, so that a file that is not one the exporter wrote
// costs a block of memory and no more.
StateRead ReadStateFile(std::uint64_t size, const ReadAt& read);

// The histories of a state file's bytes; nothing when the bytes are not a
// whole state file of this version (cut short, a byte changed, another
// version, a count that overruns the bytes, larger than its histories take).
std::optional<std::vector<SavedHistory>> ReadState(std::string_view bytes);

// What standard error says of a state file that was not read: file, its
// path; aside, what became of it ("set aside as …", or why it could not be).
std::string NotReadMessage(const std::string& file, const StateRead& read,
                           const std::string& aside);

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
    // cannot be read as a state is renamed aside and *warning tells so; one
    // that cannot be set aside is left as it is, and never replaced.
    std::vector<SavedHistory> Load(std::string* warning);
    // Replaces the state file by these bytes, whole or not at all; empty on
    // success, else why not.
    std::string Write(std::string_view bytes);

private:
    std::string path_;
    std::string error_;
    // Why the state file is not to be replaced (a file not read that could
    // not be set aside); empty when it may be.
    std::string keep_;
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
