/*
 * Turns a system error code into text that fits inside a longer message.
 */
#include "Win32.h"

#include "procinfo/windows/Utf16.h"

namespace Velkaro::Exporter {

std::string SystemReason(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // For an unknown code, text stays null and length is 0; LocalFree accepts null.
    std::wstring message(text != nullptr ? text : L"", length);
    ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    const std::string code = "error " + std::to_string(error);
    // On an English system, 5 gives "Access is denied (error 5)"; a code without text gives
    // "error" and its number.
    return message.empty() ? code : Narrow(message) + " (" + code + ")";
}

} // namespace Velkaro::Exporter
