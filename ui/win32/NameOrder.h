// The order of names in the name drop-down: ascending as the user's locale
// sorts text, letter case deciding only between names that are otherwise equal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Velkaro::Win32 {

class NameOrder {
public:
    // locale: a locale name such as "de-DE"; empty for the user's own.
    explicit NameOrder(std::wstring locale = {});

    // <0, 0 or >0 as a sorts before, with or after b.
    int Compare(std::wstring_view a, std::wstring_view b) const;

    // Where name goes in a list kept in this order: after every entry that is
    // not greater, so names of equal rank keep the order they came in.
    std::size_t InsertPosition(const std::vector<std::wstring>& sorted,
                               std::wstring_view name) const;

private:
    int CompareWith(unsigned long flags, std::wstring_view a, std::wstring_view b) const;

    std::wstring locale_;
};

} // namespace Velkaro::Win32
