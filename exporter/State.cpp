#include "State.h"

#include <array>
#include <cstdio>
#include <cstring>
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
constexpr std::uint32_t MaxNameBytes = 4096;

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

// Reads little-endian values off the front of the bytes; once one is missing,
// every later read fails too.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }
    std::size_t left() const { return bytes_.size(); }

    template <typename T> T Get() {
        std::uint64_t value = 0;
        if (bytes_.size() < sizeof(T)) {
            ok_ = false;
            return T{};
        }
        for (std::size_t i = 0; i < sizeof(T); ++i)
            value |= std::uint64_t{static_cast<unsigned char>(bytes_[i])} << (8 * i);
        bytes_.remove_prefix(sizeof(T));
        return static_cast<T>(value);
    }
    double GetDouble() {
        const auto bits = Get<std::uint64_t>();
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    std::string_view Take(std::size_t size) {
        if (bytes_.size() < size) {
            ok_ = false;
            return {};
        }
        const std::string_view taken = bytes_.substr(0, size);
        bytes_.remove_prefix(size);
        return taken;
    }

private:
    std::string_view bytes_;
    bool ok_ = true;
};

#if !defined(_WIN32)
std::string Reason(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}
#endif

} // namespace

std::uint32_t Crc32(std::string_view bytes) {
    static constexpr auto table = CrcTable();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes)
        crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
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

std::optional<std::vector<SavedHistory>> ReadState(std::string_view bytes) {
    if (bytes.size() < Magic.size() + 12 || bytes.substr(0, Magic.size()) != Magic)
        return std::nullopt;
    const std::string_view body = bytes.substr(0, bytes.size() - 4);
    Reader check(bytes.substr(body.size()));
    if (check.Get<std::uint32_t>() != Crc32(body)) return std::nullopt;
    Reader in(body.substr(Magic.size()));
    if (in.Get<std::uint32_t>() != StateVersion) return std::nullopt;
    const auto count = in.Get<std::uint32_t>();
    std::vector<SavedHistory> histories;
    for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
        SavedHistory saved;
        const auto nameBytes = in.Get<std::uint32_t>();
        if (nameBytes > MaxNameBytes) return std::nullopt;
        saved.name = in.Take(nameBytes);
        saved.id = in.Get<std::int32_t>();
        saved.start = in.GetDouble();
        saved.stride = in.Get<std::uint64_t>();
        saved.samples = in.Get<std::uint32_t>();
        const auto points = in.Get<std::uint32_t>();
        // The count is checked against what is left before anything is made.
        if (!in.ok() || points > in.left() / PointBytes) return std::nullopt;
        saved.points.resize(points);
        for (HistoryPoint& point : saved.points) {
            point.time = in.GetDouble();
            point.sequence = in.Get<std::uint32_t>();
            const auto priority = in.Get<std::uint8_t>();
            const auto gone = in.Get<std::uint8_t>();
            if (priority > static_cast<std::uint8_t>(PriorityClass::RealTime) || gone > 1)
                return std::nullopt;
            point.priority = static_cast<PriorityClass>(priority);
            point.gone = gone == 1;
            ProcessFigures& f = point.figures;
            for (std::int64_t* value : {&f.PrivateMemorySize, &f.Threads, &f.Handles, &f.WorkingSet,
                                        &f.VMemSize, &f.PeakVMemSize})
                *value = in.Get<std::int64_t>();
        }
        histories.push_back(std::move(saved));
    }
    if (!in.ok() || in.left() != 0) return std::nullopt;
    return histories;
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
    std::string bytes;
    bool whole = ::fstat(fd.get(), &about) == 0 && S_ISREG(about.st_mode) &&
                 static_cast<std::size_t>(about.st_size) <= MaxStateFileBytes;
    if (whole) {
        bytes.resize(static_cast<std::size_t>(about.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        whole = done == bytes.size();
    }
    auto histories = whole ? ReadState(bytes) : std::nullopt;
    if (histories) return std::move(*histories);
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
    if (warning) {
        *warning = file + " is damaged and was not read; " +
                   (renamed == 0 ? "set aside as " + path_ + "/" + name
                                 : Reason("it cannot be set aside:", file));
    }
    return {};
}

std::string StateDir::Write(std::string_view bytes) {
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
