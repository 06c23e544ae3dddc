#include "../LogFile.h"
#include "Utf16.h"

#include <windows.h>

namespace Velkaro::LogFile {

namespace {

std::error_code LastError() {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (valid()) ::CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

} // namespace

std::error_code AppendText(const std::string& path, std::string_view text) {
    if (path.empty()) return {ERROR_PATH_NOT_FOUND, std::system_category()};
    // Shared for reading, writing and deleting, so other programs can read a
    // log while it grows, and remove it.
    Handle file(::CreateFileW(Wide(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return LastError();
    if (text.empty()) return {};
    LARGE_INTEGER before{};
    if (!::GetFileSizeEx(file.get(), &before)) return LastError();
    // At the end of the file whatever its length meanwhile, as an append.
    OVERLAPPED atEnd{};
    atEnd.Offset = 0xFFFFFFFF;
    atEnd.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    const BOOL ok =
        ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, &atEnd);
    if (ok && written == text.size()) return {};
    const std::error_code error =
        ok ? std::error_code(ERROR_DISK_FULL, std::system_category()) : LastError();
    if (written > 0) {
        // Cut off the part of the line that was written.
        ::SetFilePointerEx(file.get(), before, nullptr, FILE_BEGIN);
        ::SetEndOfFile(file.get());
    }
    return error;
}

std::error_code DeleteIfPresent(const std::string& path) {
    if (path.empty()) return {ERROR_PATH_NOT_FOUND, std::system_category()};
    if (::DeleteFileW(Wide(path).c_str())) return {};
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return {};
    return {static_cast<int>(error), std::system_category()};
}

std::string JoinPath(std::string_view folder, std::string_view file) {
    std::string path(folder);
    if (!path.empty() && path.back() != '\\' && path.back() != '/' && path.back() != ':')
        path += '\\';
    path += file;
    return path;
}

} // namespace Velkaro::LogFile
