// The Windows exporter's small helpers over the system: a handle closed
// when it goes, and the system's own words for an error code.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

namespace Velkaro::Exporter {

// Owns a kernel handle (a file, a folder, an event); closed when it goes.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept
        : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    // Both of the system's "no handle" values (files give one, events the
    // other) count as none.
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }
    void Reset() {
        if (valid()) ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// The system's message for an error code (of GetLastError or
// WSAGetLastError), one line, with the code.
std::string SystemReason(DWORD error);

} // namespace Velkaro::Exporter
