// The state's folder on Windows: the file written aside, flushed to the disk,
// then moved over the state with the move itself written through.
#include "exporter/State.h"

#include "Win32.h"
#include "procinfo/windows/Utf16.h"

#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <new>

namespace Velkaro::Exporter {

struct StateDir::Held {
    UniqueHandle folder;
    std::wstring path; // with a separator at its end
};

namespace {

std::string Reason(const char* what, const std::string& path, DWORD error = ::GetLastError()) {
    return std::string(what) + " " + path + ": " + SystemReason(error);
}

// Made for its owner alone: full control for the owner, the system and the
// administrators, nothing inherited from above and nothing for others.
bool MakeOwnFolder(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1, &descriptor,
            nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const bool made = ::CreateDirectoryW(path.c_str(), &attributes) != 0;
    const DWORD error = ::GetLastError();
    ::LocalFree(descriptor);
    ::SetLastError(error);
    return made;
}

} // namespace

StateDir::StateDir(const std::string& path) : path_(path), held_(std::make_unique<Held>()) {
    std::wstring wide = Wide(path);
    if (!MakeOwnFolder(wide) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        error_ = Reason("cannot make the folder", path);
        return;
    }
    // Held open, without leave to delete it, so nobody moves or removes it
    // while it serves; a link in its place is not followed.
    held_->folder = UniqueHandle(::CreateFileW(
        wide.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!held_->folder.valid()) {
        error_ = Reason("cannot open the folder", path);
        return;
    }
    BY_HANDLE_FILE_INFORMATION about{};
    if (!::GetFileInformationByHandle(held_->folder.get(), &about) ||
        (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        error_ = "cannot use " + path + ": it is not a folder of its own (a file or a link)";
        held_->folder.Reset();
        return;
    }
    if (wide.back() != L'\\' && wide.back() != L'/') wide += L'\\';
    held_->path = std::move(wide);
}

StateDir::~StateDir() = default;

std::vector<SavedHistory> StateDir::Load(std::string* warning) {
    const std::string file = path_ + "\\" + StateFileName;
    const std::wstring wide = held_->path + Wide(StateFileName);
    UniqueHandle handle(::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && warning) *warning = Reason("cannot read", file, error);
        return {};
    }
    // Only a plain file on a disk is read: a folder, a link or a device in
    // its place is set aside below.
    BY_HANDLE_FILE_INFORMATION about{};
    LARGE_INTEGER size{};
    StateRead read;
    read.fault = StateRead::Fault::Damaged;
    if (::GetFileType(handle.get()) == FILE_TYPE_DISK &&
        ::GetFileInformationByHandle(handle.get(), &about) &&
        (about.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        ::GetFileSizeEx(handle.get(), &size) && size.QuadPart >= 0) {
        try {
            read = ReadStateFile(
                static_cast<std::uint64_t>(size.QuadPart),
                [&handle](std::uint64_t offset, char* out, std::size_t bytes) -> std::int64_t {
                    // The offset of each read is given with it.
                    OVERLAPPED at{};
                    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
                    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
                    DWORD got = 0;
                    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes, 1 << 20));
                    if (!::ReadFile(handle.get(), out, ask, &got, &at))
                        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
                    return got;
                });
        } catch (const std::bad_alloc&) {
            // Its histories are more than this memory holds now: the file may
            // well be whole, so it stays as it is, and is not replaced.
            keep_ = file + " was not read, for want of memory, and is kept as it is";
            if (warning) *warning = keep_ + "; the histories start afresh and are not saved";
            return {};
        }
    }
    handle.Reset();
    if (read.fault == StateRead::Fault::None) return std::move(read.histories);
    // Set aside under a name of its own, never over an earlier one.
    const std::string aside =
        std::string(StateFileName) + ".damaged-" + std::to_string(std::time(nullptr));
    std::string name = aside;
    bool renamed = false;
    DWORD error = 0;
    for (int n = 1; n <= 100; ++n) {
        renamed = ::MoveFileExW(wide.c_str(), (held_->path + Wide(name)).c_str(),
                                MOVEFILE_WRITE_THROUGH) != 0;
        error = ::GetLastError();
        if (renamed || (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)) break;
        name = aside + "-" + std::to_string(n);
    }
    if (!renamed) {
        const std::string why = Reason("it cannot be set aside:", file, error);
        keep_ = file + " was not read and " + why.substr(3) + "; it is kept as it is";
        if (warning)
            *warning = NotReadMessage(file, read,
                                      why + "; it is kept as it is, and the histories are not "
                                            "saved");
        return {};
    }
    if (warning) *warning = NotReadMessage(file, read, "set aside as " + path_ + "\\" + name);
    return {};
}

std::string StateDir::Write(std::string_view bytes) {
    if (!keep_.empty()) return keep_;
    const std::string file = path_ + "\\" + NewStateFileName;
    const std::wstring next = held_->path + Wide(NewStateFileName);
    {
        // Made afresh: a left-over (or a link) at its name is removed first,
        // and the file is shared with nobody while it is written.
        (void)::DeleteFileW(next.c_str());
        UniqueHandle handle(::CreateFileW(next.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle.valid()) return Reason("cannot write", file);
        while (!bytes.empty()) {
            DWORD wrote = 0;
            const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
            if (!::WriteFile(handle.get(), bytes.data(), ask, &wrote, nullptr) || wrote == 0) {
                const std::string why = Reason("cannot write", file);
                handle.Reset();
                (void)::DeleteFileW(next.c_str());
                return why;
            }
            bytes.remove_prefix(wrote);
        }
        if (!::FlushFileBuffers(handle.get())) {
            const std::string why = Reason("cannot write", file);
            handle.Reset();
            (void)::DeleteFileW(next.c_str());
            return why;
        }
    }
    // The move returns once it is on the disk.
    if (!::MoveFileExW(next.c_str(), (held_->path + Wide(StateFileName)).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const std::string why = Reason("cannot replace", path_ + "\\" + StateFileName);
        (void)::DeleteFileW(next.c_str());
        return why;
    }
    return {};
}

} // namespace Velkaro::Exporter
