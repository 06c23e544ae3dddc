// The Win32 window's rules that need no window: the order of names and the
// one UTF-8/UTF-16 conversion.
#include "procinfo/windows/Utf16.h"
#include "ui/win32/NameOrder.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace Velkaro::Win32 {
namespace {

std::vector<std::wstring> Sorted(const NameOrder& order, const std::vector<std::wstring>& names) {
    std::vector<std::wstring> sorted;
    for (const auto& name : names)
        sorted.insert(
            sorted.begin() + static_cast<std::ptrdiff_t>(order.InsertPosition(sorted, name)), name);
    return sorted;
}

TEST(Win32NameOrder, SortsAsTheLocaleDoesWithCaseOnlyBetweenEqualNames) {
    const NameOrder order(L"en-US");
    // By code points "Banana" and "Äpfel" would stand elsewhere.
    EXPECT_EQ(Sorted(order, {L"zeta", L"Banana", L"\u00C4pfel", L"apple", L"banana"}),
              (std::vector<std::wstring>{L"\u00C4pfel", L"apple", L"banana", L"Banana", L"zeta"}));
    EXPECT_LT(order.Compare(L"apple", L"Banana"), 0);
    EXPECT_GT(order.Compare(L"Banana", L"apple"), 0);
    EXPECT_NE(order.Compare(L"explorer", L"Explorer"), 0) << "case decides between equal names";
    EXPECT_EQ(order.Compare(L"explorer", L"Explorer"), -order.Compare(L"Explorer", L"explorer"));
    EXPECT_EQ(order.Compare(L"same", L"same"), 0);
}

TEST(Win32NameOrder, ANameRunningTwiceIsListedTwiceInArrivalOrder) {
    const NameOrder order;
    std::vector<std::wstring> sorted = Sorted(order, {L"svchost", L"winlogon", L"svchost"});
    EXPECT_EQ(sorted, (std::vector<std::wstring>{L"svchost", L"svchost", L"winlogon"}));
    EXPECT_EQ(order.InsertPosition(sorted, L"svchost"), 2u) << "after the equal names";
}

TEST(Win32Text, Utf8AndUtf16RoundTrip) {
    const std::string name = "\xC3\xA4pp \xE6\x97\xA5\xE6\x9C\xAC";
    EXPECT_EQ(Wide(name), L"\u00E4pp \u65E5\u672C");
    EXPECT_EQ(Narrow(Wide(name)), name);
    EXPECT_EQ(Wide(""), L"");
}

} // namespace
} // namespace Velkaro::Win32
