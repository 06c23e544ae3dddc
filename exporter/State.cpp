#include "State.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#if !defined(_WIN32)
#include "procinfo/linux/UniqueFd.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Velkaro::Exporter {

namespace {

constexpr std::string_view Magic = "VKXSTATE";
constexpr std::size_t PointBytes = 8 + 4 + 1 + 1 + 6 * 8;
// Magic, version and count before the histories; the checksum after them.
constexpr std::size_t HeadBytes = 8 + 4 + 4, CrcBytes = 4;
// Name length, id, start, stride, samples and points before a history's
// name and points.
constexpr std::size_t HistoryHeadBytes = 4 + 4 + 8 + 8 + 4 + 4;
// What a file is read by at once: the memory a state file costs beside its
// histories.
constexpr std::size_t BlockBytes = 1 << 20;

constexpr std::array<std::uint32_t, 256> CrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

template <typename T> void Put(std::string& out, T value) {
    char bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
    out.append(bytes, sizeof(T));
}

void PutDouble(std::string& out, double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    Put(out, bits);
}

std::uint32_t CrcUpdate(std::uint32_t crc, std::string_view bytes) {
    static constexpr auto table = CrcTable();
    for (const char c : bytes)
        crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Reads little-endian values off the front of a file's bytes up to an end,
// a block at a time; once one is missing or the file cannot be read, every
// later read fails too.
class Reader {
public:
    Reader(const ReadAt& read, std::uint64_t from, std::uint64_t end)
        : read_(read), at_(from), end_(end) {}
    bool ok() const { return ok_; }
    std::uint64_t left() const { return end_ - at_ + (block_.size() - used_); }

    template <typename T> T Get() {
        const std::string_view bytes = Take(sizeof(T));
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i)
            value |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
        return static_cast<T>(value);
    }
    double GetDouble() {
        const auto bits = Get<std::uint64_t>();
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // The next size bytes (at most a block), valid until the next read.
    std::string_view Take(std::size_t size) {
        if (!ok_ || size > left() || size > BlockBytes) {
            ok_ = false;
            return {};
        }
        if (block_.size() - used_ < size) {
            block_.erase(0, used_);
            used_ = 0;
            const std::size_t have = block_.size();
            const auto more =
                static_cast<std::size_t>(std::min<std::uint64_t>(BlockBytes, end_ - at_));
            block_.resize(have + more);
            std::size_t done = 0;
            while (done < more) {
                const std::int64_t got = read_(at_, block_.data() + have + done, more - done);
                if (got <= 0) {
                    ok_ = false;
                    return {};
                }
                done += static_cast<std::size_t>(got);
                at_ += static_cast<std::uint64_t>(got);
            }
        }
        const std::string_view taken = std::string_view(block_).substr(used_, size);
        used_ += size;
        return taken;
    }

private:
    const ReadAt& read_;
    std::uint64_t at_, end_; // of the file: the next byte to read, where to stop
    std::string block_;      // read, from used_ on not yet taken
    std::size_t used_ = 0;
    bool ok_ = true;
};

// "N bytes, while K histories take M bytes at most"
std::string TooLargeWhy(std::uint64_t size, std::uint64_t histories) {
    return std::to_string(size) + " bytes, while " + std::to_string(histories) +
           (histories == 1 ? " history takes " : " histories take ") +
           std::to_string(MaxStateBytes(histories)) + " bytes at most";
}

#if !defined(_WIN32)
std::string Reason(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}
#endif

} // namespace

std::uint32_t Crc32(std::string_view bytes) {
    return CrcUpdate(0xFFFFFFFFu, bytes) ^ 0xFFFFFFFFu;
}

std::uint64_t MaxStateBytes(std::uint64_t histories) {
    return HeadBytes +
           histories * (HistoryHeadBytes + MaxStateNameBytes +
                        std::uint64_t{History::DefaultCapacity} * PointBytes) +
           CrcBytes;
}

StateWriter::StateWriter() {
    bytes_ = Magic;
    Put(bytes_, StateVersion);
    Put(bytes_, std::uint32_t{0}); // the count, set by Finish
}

void StateWriter::Add(std::string_view name, std::int32_t id, double start,
                      const History& history) {
    const auto& points = history.Points();
    bytes_.reserve(bytes_.size() + 32 + name.size() + points.size() * PointBytes);
    Put(bytes_, static_cast<std::uint32_t>(name.size()));
    bytes_ += name;
    Put(bytes_, id);
    PutDouble(bytes_, start);
    Put(bytes_, static_cast<std::uint64_t>(history.Stride()));
    Put(bytes_, history.Samples());
    Put(bytes_, static_cast<std::uint32_t>(points.size()));
    for (const HistoryPoint& point : points) {
        PutDouble(bytes_, point.time);
        Put(bytes_, point.sequence);
        Put(bytes_, static_cast<std::uint8_t>(point.priority));
        Put(bytes_, static_cast<std::uint8_t>(point.gone ? 1 : 0));
        const ProcessFigures& f = point.figures;
        for (const std::int64_t value :
             {f.PrivateMemorySize, f.Threads, f.Handles, f.WorkingSet, f.VMemSize, f.PeakVMemSize})
            Put(bytes_, value);
    }
    ++count_;
}

std::string StateWriter::Finish() {
    std::string count;
    Put(count, count_);
    bytes_.replace(Magic.size() + 4, 4, count);
    Put(bytes_, Crc32(bytes_));
    return std::move(bytes_);
}

StateRead ReadStateFile(std::uint64_t size, const ReadAt& read) {
    StateRead result;
    const auto fail = [&result](StateRead::Fault fault, std::string why = {}) {
        result.fault = fault;
        result.why = std::move(why);
        result.histories.clear();
        return std::move(result);
    };
    using Fault = StateRead::Fault;
    if (size > MaxStateBytes(MaxStateProcesses))
        return fail(Fault::TooLarge, TooLargeWhy(size, MaxStateProcesses));
    if (size < HeadBytes + CrcBytes) return fail(Fault::Damaged);
    const std::uint64_t body = size - CrcBytes;
    std::uint32_t count = 0;
    {
        Reader head(read, 0, HeadBytes);
        if (head.Take(Magic.size()) != Magic || head.Get<std::uint32_t>() != StateVersion)
            return fail(Fault::Damaged);
        count = head.Get<std::uint32_t>();
        if (!head.ok()) return fail(Fault::Damaged);
    }
    if (count > MaxStateProcesses || size > MaxStateBytes(count))
        return fail(Fault::TooLarge, TooLargeWhy(size, count));
    {
        // Every byte checked before any history is made of them.
        Reader all(read, 0, size);
        std::uint32_t crc = 0xFFFFFFFFu;
        for (std::uint64_t left = body; left > 0;) {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left, BlockBytes));
            crc = CrcUpdate(crc, all.Take(take));
            left -= take;
        }
        if (!all.ok() || all.Get<std::uint32_t>() != (crc ^ 0xFFFFFFFFu))
            return fail(Fault::Damaged);
    }
    Reader in(read, HeadBytes, body);
    for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
        SavedHistory saved;
        const auto nameBytes = in.Get<std::uint32_t>();
        if (nameBytes > MaxStateNameBytes) return fail(Fault::Damaged);
        saved.name = in.Take(nameBytes);
        saved.id = in.Get<std::int32_t>();
        saved.start = in.GetDouble();
        saved.stride = in.Get<std::uint64_t>();
        saved.samples = in.Get<std::uint32_t>();
        const auto points = in.Get<std::uint32_t>();
        // The count is checked against what is left before anything is made.
        if (!in.ok() || points > in.left() / PointBytes) return fail(Fault::Damaged);
        saved.points.resize(points);
        for (HistoryPoint& point : saved.points) {
            point.time = in.GetDouble();
            point.sequence = in.Get<std::uint32_t>();
            const auto priority = in.Get<std::uint8_t>();
            const auto gone = in.Get<std::uint8_t>();
            if (priority > static_cast<std::uint8_t>(PriorityClass::RealTime) || gone > 1)
                return fail(Fault::Damaged);
            point.priority = static_cast<PriorityClass>(priority);
            point.gone = gone == 1;
            ProcessFigures& f = point.figures;
            for (std::int64_t* value : {&f.PrivateMemorySize, &f.Threads, &f.Handles, &f.WorkingSet,
                                        &f.VMemSize, &f.PeakVMemSize})
                *value = in.Get<std::int64_t>();
        }
        result.histories.push_back(std::move(saved));
    }
    if (!in.ok() || in.left() != 0) return fail(Fault::Damaged);
    return result;
}

std::optional<std::vector<SavedHistory>> ReadState(std::string_view bytes) {
    StateRead read = ReadStateFile(
        bytes.size(), [bytes](std::uint64_t offset, char* out, std::size_t size) -> std::int64_t {
            if (offset >= bytes.size()) return 0;
            const std::string_view part = bytes.substr(static_cast<std::size_t>(offset), size);
            std::memcpy(out, part.data(), part.size());
            return static_cast<std::int64_t>(part.size());
        });
    if (read.fault != StateRead::Fault::None) return std::nullopt;
    return std::move(read.histories);
}

std::string NotReadMessage(const std::string& file, const StateRead& read,
                           const std::string& aside) {
    if (read.fault == StateRead::Fault::TooLarge)
        return file + " is not a state this exporter wrote (" + read.why + ") and was not read; " +
               aside;
    return file + " is damaged and was not read; " + aside;
}

#if !defined(_WIN32)
// On Windows: windows/StateDir.cpp.
StateDir::StateDir(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0 && errno == ENOENT) {
        if (::mkdir(path.c_str(), 0700) != 0) {
            error_ = Reason("cannot make the folder", path);
            return;
        }
        fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd_ < 0) error_ = Reason("cannot open the folder", path);
}

StateDir::~StateDir() {
    if (fd_ >= 0) ::close(fd_);
}

std::vector<SavedHistory> StateDir::Load(std::string* warning) {
    const std::string file = path_ + "/" + StateFileName;
    // Not blocked by a FIFO put in its place: anything but a regular file is
    // set aside below.
    Linux::UniqueFd fd(
        ::openat(fd_, StateFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno != ENOENT && warning) *warning = Reason("cannot read", file);
        return {};
    }
    struct stat about {};
    StateRead read;
    read.fault = StateRead::Fault::Damaged;
    if (::fstat(fd.get(), &about) == 0 && S_ISREG(about.st_mode)) {
        try {
            read = ReadStateFile(
                static_cast<std::uint64_t>(about.st_size),
                [&fd](std::uint64_t offset, char* out, std::size_t size) -> std::int64_t {
                    for (;;) {
                        const ssize_t got =
                            ::pread(fd.get(), out, size, static_cast<off_t>(offset));
                        if (got >= 0 || errno != EINTR) return got;
                    }
                });
        } catch (const std::bad_alloc&) {
            // Its histories are more than this memory holds now: the file may
            // well be whole, so it stays as it is, and is not replaced.
            keep_ = file + " was not read, for want of memory, and is kept as it is";
            if (warning) *warning = keep_ + "; the histories start afresh and are not saved";
            return {};
        }
    }
    if (read.fault == StateRead::Fault::None) return std::move(read.histories);
    // Set aside under a name of its own, never over an earlier one.
    const std::string aside =
        std::string(StateFileName) + ".damaged-" + std::to_string(std::time(nullptr));
    std::string name = aside;
    int renamed = -1;
    for (int n = 1; n <= 100; ++n) {
        renamed = ::renameat2(fd_, StateFileName, fd_, name.c_str(), RENAME_NOREPLACE);
        if (renamed == 0 || errno != EEXIST) break;
        name = aside + "-" + std::to_string(n);
    }
    if (renamed != 0) {
        const std::string why = Reason("it cannot be set aside:", file);
        keep_ = file + " was not read and " + why.substr(3) + "; it is kept as it is";
        if (warning)
            *warning = NotReadMessage(file, read,
                                      why + "; it is kept as it is, and "
                                            "the histories are not saved");
        return {};
    }
    if (warning) *warning = NotReadMessage(file, read, "set aside as " + path_ + "/" + name);
    return {};
}

std::string StateDir::Write(std::string_view bytes) {
    if (!keep_.empty()) return keep_;
    const std::string file = path_ + "/" + NewStateFileName;
    {
        // Made afresh: whatever stands at its name (a left-over, a FIFO, a
        // link) is removed first, and the file is ours alone.
        (void)::unlinkat(fd_, NewStateFileName, 0);
        Linux::UniqueFd fd(::openat(fd_, NewStateFileName,
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) return Reason("cannot write", file);
        while (!bytes.empty()) {
            const ssize_t wrote = ::write(fd.get(), bytes.data(), bytes.size());
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                const std::string why = Reason("cannot write", file);
                ::unlinkat(fd_, NewStateFileName, 0);
                return why;
            }
            bytes.remove_prefix(static_cast<std::size_t>(wrote));
        }
        if (::fsync(fd.get()) != 0) {
            const std::string why = Reason("cannot write", file);
            ::unlinkat(fd_, NewStateFileName, 0);
            return why;
        }
    }
    if (::renameat(fd_, NewStateFileName, fd_, StateFileName) != 0)
        return Reason("cannot replace", path_ + "/" + StateFileName);
    // The rename itself reaches the disk with the folder.
    if (::fsync(fd_) != 0) return Reason("cannot sync the folder", path_);
    return {};
}

#endif

StateKeeper::StateKeeper(StateDir& dir, Encode encode, std::chrono::milliseconds interval)
    : dir_(dir), encode_(std::move(encode)), interval_(interval) {
    thread_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            wake_.wait_for(lock, interval_, [this] { return stop_; });
            lock.unlock();
            Save();
            lock.lock();
        }
    });
}

StateKeeper::~StateKeeper() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // What the last scrapes added: the thread may have been saving when
    // they came, and ended without another pass. Nothing new, nothing
    // written.
    Save();
}

void StateKeeper::Save() {
    const auto bytes = encode_();
    if (!bytes) return;
    const std::string error = dir_.Write(*bytes);
    // Said once when writing starts failing, and once when it works again.
    if (error != lastError_) {
        if (!error.empty())
            std::fprintf(stderr, "velkaro-exporter: the state is not kept: %s\n", error.c_str());
        else
            std::fprintf(stderr, "velkaro-exporter: the state is kept again in %s\n",
                         dir_.path().c_str());
        lastError_ = error;
    }
}

} // namespace Velkaro::Exporter
