// The Win32 window's rules that need no window: the order of names, the
// layout scaled by the font, and the spinner's typed values.
#include "ui/win32/FormLayout.h"
#include "ui/win32/NameOrder.h"
#include "ui/win32/Text.h"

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

TEST(Win32Layout, ScalesTheDesignByTheFontCell) {
    EXPECT_EQ(ControlRect(Control::ProcessDetailListView, DesignCell), (Rect{12, 72, 775, 337}));
    EXPECT_EQ(Scale(DesignClient, DesignCell), (Rect{0, 0, 877, 421}));
    // A 7 x 15 cell (a 9 point font at 96 dots per inch).
    const FontCell cell{7.0, 15.0};
    EXPECT_EQ(ControlRect(Control::AddProcessButton, cell), (Rect{925, 49, 88, 29}));
    EXPECT_EQ(Scale(DesignClient, cell), (Rect{0, 0, 1023, 526}));
    for (const FontCell c : {DesignCell, cell, FontCell{5.5, 11.0}, FontCell{9.25, 19.0}}) {
        const Rect list = ControlRect(Control::ProcessDetailListView, c);
        const Rect remove = ControlRect(Control::RemoveItemButton, c);
        const Rect client = Scale(DesignClient, c);
        EXPECT_LT(list.Right(), remove.x) << "the buttons stand right of the list";
        EXPECT_LT(remove.Right(), client.width);
        EXPECT_LT(list.Bottom(), client.height);
        EXPECT_LT(ControlRect(Control::IntervalLabel, c).Bottom(),
                  ControlRect(Control::IntervalNumericUpDown, c).y + 1);
    }
    EXPECT_DOUBLE_EQ(CellOf(364, 15).width, 7.0);
    EXPECT_DOUBLE_EQ(CellOf(364, 15).height, 15.0);
    EXPECT_DOUBLE_EQ(CellOf(0, 0).width, DesignCell.width) << "no font: the design's cell";
}

TEST(Win32Layout, ATypedIntervalComesToAWholeNumberWithinTheBounds) {
    struct Case {
        const wchar_t* text;
        int previous;
        int value;
    };
    const Case cases[] = {
        {L"5", 1, 5},
        {L"  42 ", 1, 42},
        {L"+7", 1, 7},
        {L"0", 9, 1},
        {L"-3", 9, 1},
        {L"100000", 1, 100000},
        {L"100001", 1, 100000},
        {L"99999999999999999999", 1, 100000},
        {L"", 9, 9},
        {L"abc", 9, 9},
        {L"1.5", 9, 9},
        {L"1e3", 9, 9},
        {L"-", 9, 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IntervalFromText(c.text, c.previous), c.value) << Narrow(c.text);
}

} // namespace
} // namespace Velkaro::Win32
