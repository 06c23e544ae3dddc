// Time stamps in every locale installed: one CSV field that reads back.
#include "procinfo/TimeStamp.h"
#include "TestSupport.h"
#include "procinfo/ProcessName.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <gtest/gtest.h>
#include <locale.h>

namespace Velkaro::Test {
namespace {

// Times spread over the year and the clock: both sides of noon, days past
// the 12th, midnight, and the present.
std::vector<std::time_t> SampleTimes() {
    // The present comes first, then four hours in each of twelve months: 49 times in all.
    std::vector<std::time_t> times{std::time(nullptr)};
    for (int month = 0; month < 12; ++month) {
        for (const int hour : {0, 9, 12, 23}) {
            std::tm when{};
            when.tm_year = 2027 - 1900;
            when.tm_mon = month;
            // The remainder keeps the day between 1 and 28, so it exists in February too: month 0
            // at 23 h gives 1 + 23 = 24, month 11 at 23 h gives 1 + 78 % 28 = 23.
            when.tm_mday = 1 + (month * 5 + hour) % 28;
            when.tm_hour = hour;
            when.tm_min = 59 - month;
            when.tm_sec = 17 + month;
            // With -1 mktime works out for itself whether summer time applies; a fixed 0 could
            // shift the hour in the summer months.
            when.tm_isdst = -1;
            times.push_back(std::mktime(&when));
        }
    }
    return times;
}

// Valid UTF-8, no comma, no control character.
bool IsOneField(const std::string& text) {
    std::string_view rest = text;
    while (!rest.empty()) {
        const Utf8Char c = DecodeUtf8(rest);
        // Checked before the length is used, so an invalid sequence ends the walk at once.
        if (!c.valid || c.code < 0x20 || c.code == 0x7F || c.code == U',') return false;
        rest.remove_prefix(c.length);
    }
    // An empty text never enters the loop and has to be refused here.
    return !text.empty();
}

std::vector<std::string> InstalledLocales() {
    // Only PATH is passed on, so no LANG or LC_ variable of the test run reaches the command.
    Command list({"/usr/bin/locale", "-a"}, {}, {"PATH=/usr/bin:/bin"});
    // A nullopt from a passed deadline also differs from 0, so a timeout and a failed command both
    // give an empty list, and the sweep is skipped.
    if (list.Wait() != 0) return {};
    return Lines(list.Stdout());
}

TEST(TimeStamp, EveryInstalledLocaleWritesStampsThatReadBackToTheSecond) {
    const auto locales = InstalledLocales();
    if (locales.size() < 50)
        GTEST_SKIP() << "only " << locales.size()
                     << " locales are installed; locales-all gives the sweep its locales";
    const auto times = SampleTimes();
    int keptTheirOwn = 0;
    for (const std::string& name : locales) {
        SCOPED_TRACE(name);
        const locale_t locale = ::newlocale(LC_ALL_MASK, name.c_str(), nullptr);
        if (locale == nullptr) continue; // listed, but not for LC_ALL
        // uselocale changes the calling thread alone. The saved locale has to be put back before
        // freelocale, since a locale still in use must not be freed.
        const locale_t saved = ::uselocale(locale);
        // Asked only after uselocale, because the choice depends on the locale in force.
        const TimeStampForm form = ChooseTimeStampForm();
        keptTheirOwn += form == TimeStampForm::Locale ? 1 : 0;
        const char* format =
            form == TimeStampForm::Locale ? LocaleTimeStampFormat : IsoTimeStampFormat;
        for (const std::time_t when : times) {
            const std::string text = TimeStampText(when, form);
            EXPECT_TRUE(IsOneField(text)) << '"' << text << '"';
            // Zeroed first, since strptime fills in just the fields its format names.
            std::tm read{}, local{};
            ::localtime_r(&when, &local);
            // Parsing depends on the locale as well, so it has to happen before the saved one
            // returns.
            const char* end = ::strptime(text.c_str(), format, &read);
            // strptime gives null where the text does not match, and otherwise points at the first
            // character it left unread; a stamp with a remainder fails too.
            ASSERT_TRUE(end != nullptr && *end == '\0') << '"' << text << '"';
            EXPECT_EQ((std::array{read.tm_year, read.tm_mon, read.tm_mday, read.tm_hour,
                                  read.tm_min, read.tm_sec}),
                      (std::array{local.tm_year, local.tm_mon, local.tm_mday, local.tm_hour,
                                  local.tm_min, local.tm_sec}))
                << '"' << text << '"';
        }
        ::uselocale(saved);
        ::freelocale(locale);
    }
    RecordProperty("LocalesKeepingTheirOwnForm", keptTheirOwn);
    std::printf("%d of %zu locales keep their own form\n", keptTheirOwn, locales.size());
}

// The locale's form is kept wherever it is safe; ISO 8601 where it is not.
TEST(TimeStamp, TheLocalesOwnFormIsKeptWhereSafe) {
    struct Case {
        const char* locale;
        TimeStampForm form;
    };
    const Case cases[] = {
        {"C", TimeStampForm::Locale},           {"de_DE.UTF-8", TimeStampForm::Locale},
        {"en_US.UTF-8", TimeStampForm::Locale}, {"en_PH.UTF-8", TimeStampForm::Iso}, // commas
        {"shn_MM.UTF-8", TimeStampForm::Iso},                                        // too long
        {"nb_NO.UTF-8", TimeStampForm::Iso},                                         // no seconds
        {"ms_MY.UTF-8", TimeStampForm::Iso}}; // 12 hours, no AM/PM
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 13;
    when.tm_hour = 22;
    when.tm_min = 30;
    when.tm_sec = 5;
    when.tm_isdst = -1;
    // mktime also fills in the weekday and the day of the year in when, which strftime may need
    // further down.
    const std::time_t time = std::mktime(&when);
    EXPECT_EQ(TimeStampText(time, TimeStampForm::Iso), "2026-12-13 22:30:05");
    int missing = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const locale_t locale = ::newlocale(LC_ALL_MASK, c.locale, nullptr);
        if (locale == nullptr) {
            ++missing;
            continue;
        }
        const locale_t saved = ::uselocale(locale);
        EXPECT_EQ(ChooseTimeStampForm(), c.form);
        if (c.form == TimeStampForm::Locale) {
            char expected[256];
            // strftime returns the length without the terminator, or 0 when the buffer is too
            // small, so the terminator lands at the end or makes the text empty.
            expected[std::strftime(expected, sizeof expected, "%x %X", &when)] = '\0';
            EXPECT_EQ(TimeStampText(time, c.form), expected);
        }
        ::uselocale(saved);
        ::freelocale(locale);
    }
    // Reported after the loop, so the installed locales are still checked, and a failure among
    // them still fails the test.
    if (missing > 0) GTEST_SKIP() << missing << " of these locales are not installed (locales-all)";
}

} // namespace
} // namespace Velkaro::Test
