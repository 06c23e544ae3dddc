/*
 * Compares names by the system's locale rules in up to two passes, and uses that order for a
 * binary search, which needs the list already sorted the same way.
 */
#include "NameOrder.h"

#include <windows.h>

#include <algorithm>

namespace Velkaro::Win32 {

NameOrder::NameOrder(std::wstring locale) : locale_(std::move(locale)) {}

int NameOrder::CompareWith(unsigned long flags, std::wstring_view a, std::wstring_view b) const {
    const int result = ::CompareStringEx(
        locale_.empty() ? LOCALE_NAME_USER_DEFAULT : locale_.c_str(), flags, a.data(),
        static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), nullptr, nullptr, 0);
    if (result == 0) {
        // An unknown locale: the code points decide.
        return a < b ? -1 : (b < a ? 1 : 0);
    }
    // The call gives 1, 2 or 3; less CSTR_EQUAL, which is 2, that becomes -1, 0 or 1.
    return result - CSTR_EQUAL;
}

int NameOrder::Compare(std::wstring_view a, std::wstring_view b) const {
    const int primary = CompareWith(NORM_IGNORECASE, a, b);
    // "file" and "File" tie above, so this pass without flags decides.
    return primary != 0 ? primary : CompareWith(0, a, b);
}

std::size_t NameOrder::InsertPosition(const std::vector<std::wstring>& sorted,
                                      std::wstring_view name) const {
    // Finds the first entry greater than name: "b" in a, b, c gives 2.
    const auto at = std::upper_bound(
        sorted.begin(), sorted.end(), name,
        [this](std::wstring_view a, const std::wstring& b) { return Compare(a, b) < 0; });
    return static_cast<std::size_t>(at - sorted.begin());
}

} // namespace Velkaro::Win32
