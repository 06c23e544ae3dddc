// The window's rules, without widgets.
#include "presenter/WindowRules.h"
#include "ui/CellText.h"
#include "ui/NameOrder.h"

#include <gtest/gtest.h>
#include <numeric>

namespace Velkaro {
namespace {

TEST(ColumnWidths, AreTheRatiosOfTheOuterWidthLessFourTruncated) {
    EXPECT_EQ(ColumnWidths(893), (std::array<int, 10>{80, 44, 53, 115, 53, 53, 80, 80, 97, 115}));
    // In single precision the two 0.13 columns would come out at 116.
    EXPECT_EQ(ColumnWidths(904), (std::array<int, 10>{81, 45, 54, 117, 54, 54, 81, 81, 99, 117}));
    const auto widths = ColumnWidths(893); // w = 889
    EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0), 770);
}

TEST(CellText, SizesInBinaryUnitsWithOneDecimal) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1075, "1.0 KiB"},      // 1.049... rounds down
        {1997, "2.0 KiB"},      // 1.950... rounds up into the next whole
        {95420416, "91.0 MiB"}, // 91 MiB
        {1048575, "1.0 MiB"},   // 1023.999 KiB rounds to the next unit
        {5'000'000'000, "4.7 GiB"},
        {9223372036854775807u, "8.0 EiB"},
        {18446744073709551615u, "16.0 EiB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BinarySize(c.bytes), c.text) << c.bytes;
}

TEST(CellText, ToolTipsShowTheWholeTextAndMore) {
    const struct {
        int column;
        const char* text;
        const char* message;
        const char* tip;
    } cases[] = {
        {0, "a-very-long-process-name", "", "a-very-long-process-name"},
        {1, "4194304", "", "4194304"},              // an identifier is no size
        {3, "95420416", "", "95420416 (91.0 MiB)"}, // PrivateMemorySize
        {4, "2048", "", "2048"},                    // Threads
        {5, "2048", "", "2048"},                    // Handles
        {6, "1024", "", "1024 (1.0 KiB)"},          // WorkingSet
        {7, "0", "", "0 (0 B)"},                    // VMemSize
        {8, "512", "", "512 (512 B)"},              // PeakVMemSize
        {3, "---", "", "---"},                      // gone: no size
        {8, "-5", "", "-5"},
        {9, "", "No such file or directory", ""}, // no failure, no tip
        {9, "CSV出力エラー:/x/a_1.csv", "Permission denied",
         "CSV出力エラー:/x/a_1.csv\nPermission denied"},
        {9, "stat of 64: Permission denied", "", "stat of 64: Permission denied"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CellToolTip(c.column, c.text, c.message), c.tip) << c.column << " " << c.text;
}

TEST(ColumnWidths, CaptionsAndAlignments) {
    const char* captions[] = {"Name",    "ID",         "Priority", "PrivateMemorySize", "Threads",
                              "Handles", "WorkingSet", "VMemSize", "PeakVMemSize",      "Status"};
    for (int i = 0; i < ColumnCount; ++i) {
        EXPECT_EQ(WatchColumns[static_cast<std::size_t>(i)].caption, captions[i]);
        const bool left = i == 0 || i == 2 || i == 9;
        EXPECT_EQ(WatchColumns[static_cast<std::size_t>(i)].alignment,
                  left ? ColumnAlignment::Left : ColumnAlignment::Right);
    }
}

// Each step is one resize event: the window's new size, then what the rule
// must do and remember. The window loaded at 893 x 460 with the list at
// y = 72, 337 high, so ListViewPostY = 460 - 409 = 51.
struct ResizeStep {
    int width, height;
    std::optional<int> listHeight;
    std::optional<int> restoreWidth;
    int beforeHeight;
};

struct ResizeCase {
    const char* name;
    std::vector<ResizeStep> steps;
};

class ResizeRule : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(ResizeRule, FollowsTheWindowHeightAndKeepsItsWidth) {
    ResizeMemory memory{893, 460, 51};
    int step = 0;
    for (const ResizeStep& s : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(++step));
        const ResizeDecision decision = DecideResize(memory, s.width, s.height, 72);
        EXPECT_EQ(decision.listHeight, s.listHeight);
        EXPECT_EQ(decision.restoreWidth, s.restoreWidth);
        EXPECT_EQ(decision.memory.BeforeHeight, s.beforeHeight);
        EXPECT_EQ(decision.memory.BeforeWidth, 893);
        EXPECT_EQ(decision.memory.ListViewPostY, 51);
        memory = decision.memory;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResizeRule,
    ::testing::Values(
        ResizeCase{"DownBy100", {{893, 560, 437, {}, 460}}},
        ResizeCase{"UpThenDownAgain", {{893, 400, {}, {}, 400}, {893, 420, 297, {}, 400}}},
        ResizeCase{"Up100ThenDown60ThenBelowLoad",
                   {{893, 560, 437, {}, 460}, {893, 500, 377, {}, 460}, {893, 450, {}, {}, 450}}},
        ResizeCase{"SameHeightChangesNothing", {{893, 460, {}, {}, 460}}},
        ResizeCase{"WidthIsUndone", {{950, 460, {}, 893, 460}, {893, 460, {}, {}, 460}}},
        ResizeCase{"WiderAndTaller", {{700, 500, 377, 893, 460}, {893, 500, 377, {}, 460}}},
        ResizeCase{"BelowListTopGivesANegativeHeight",
                   {{893, 50, {}, {}, 50}, {893, 100, -23, {}, 50}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResizeRuleBeforeLoad, TheFirstEventRemembersTheSize) {
    const ResizeDecision first = DecideResize({}, 800, 400, 72);
    EXPECT_EQ(first.memory.BeforeWidth, 800);
    EXPECT_EQ(first.memory.BeforeHeight, 400);
    EXPECT_FALSE(first.listHeight);
    EXPECT_FALSE(first.restoreWidth);
    const ResizeDecision second = DecideResize(first.memory, 810, 450, 72);
    EXPECT_EQ(second.listHeight, 450 - 0 - 72);
    EXPECT_EQ(second.restoreWidth, 800);
}

TEST(NameOrder, SortsAsTheLocaleDoesWithCaseOnlyBreakingTies) {
    QStringList names;
    for (const char* name :
         {"zsh", "Bash", "bash", "apt", "_init", "Xorg", "bash", "\u00e9cho", "echo", "BASH"})
        names.push_back(QString::fromUtf8(name));
    // Letters compare before case; equal names keep the order they came in.
    // The C locale ranks code points, so an accented letter follows z.
    const struct {
        QLocale locale;
        QStringList expected;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates),
         {"_init", "apt", "bash", "bash", "Bash", "BASH", "echo", "\u00e9cho", "Xorg", "zsh"}},
        {QLocale::c(),
         {"_init", "apt", "BASH", "Bash", "bash", "bash", "echo", "Xorg", "zsh", "\u00e9cho"}},
    };
    for (const auto& [locale, expected] : cases) {
        const QStringList sorted = NameOrder(locale).Sorted(names);
        EXPECT_EQ(sorted, expected)
            << locale.name().toStdString() << ": " << sorted.join(' ').toStdString();
    }
}

TEST(NameOrder, SortingAllAtOnceGivesTheOrderOfComparingTwoNames) {
    // Sort keys stand in for the collator in the drop-down's bulk sort: the
    // order must be the one the comparison of two names gives, in locales
    // whose rules differ and in the C locale (as under LANG=C.UTF-8), with
    // case and accents deciding only ties.
    QStringList names{"bash", "Bash",  "apt",         "Zed",    "bash",    "Äpfel",   "apfel",
                      "Xvfb", "ärger", "arger",       "z9",     "z10",     "ЖУК",     "жук",
                      "日本", "_init", "kworker/0:1", "Straße", "STRASSE", "strasse", "Ö",
                      "o",    "O"};
    for (int i = 0; i < 400; ++i)
        names.push_back(QStringLiteral("p%1%2").arg(i * 7919 % 1000).arg(i % 3 == 0 ? "X" : "x"));
    for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates),
                                  QLocale(QLocale::German, QLocale::Germany),
                                  QLocale(QLocale::Swedish, QLocale::Sweden), QLocale::c()}) {
        const NameOrder order(locale);
        QStringList expected = names;
        std::stable_sort(expected.begin(), expected.end(), [&](const QString& a, const QString& b) {
            return order.Compare(a, b) < 0;
        });
        EXPECT_EQ(order.Sorted(names), expected) << locale.name().toStdString();
    }
}

} // namespace
} // namespace Velkaro
