// velkaro-report.exe on Windows, where time stamps are read back without
// strptime: the locale's form is learnt from how it writes a known instant.
#include "WinTestSupport.h"
#include "procinfo/LogFormat.h"
#include "report/StampForm.h"

#include <clocale>
#include <gtest/gtest.h>

namespace Velkaro::Report {
namespace {

TEST(WindowsStampForm, ReadsEveryFormItLearntFromTwoSamples) {
    struct Case {
        const char* afternoon;
        const char* morning;
        const char* text;
        int year, month, day, hour, minute, second;
    };
    const Case cases[] = {
        {"11/22/33 13:44:55", "11/22/33 01:44:55", "12/13/26 19:35:56", 2026, 12, 13, 19, 35, 56},
        {"22.11.2033 13:44:55", "22.11.2033 01:44:55", "3.1.2027 0:05:09", 2027, 1, 3, 0, 5, 9},
        {"2033/11/22 13:44:55", "2033/11/22 1:44:55", "2026/12/13 9:00:00", 2026, 12, 13, 9, 0, 0},
        {"11/22/2033 1:44:55 PM", "11/22/2033 1:44:55 AM", "12/13/2026 12:10:00 AM", 2026, 12, 13,
         0, 10, 0},
        {"11/22/2033 1:44:55 PM", "11/22/2033 1:44:55 AM", "12/13/2026 12:10:00 PM", 2026, 12, 13,
         12, 10, 0},
        {"2033-11-22 \xEC\x98\xA4\xED\x9B\x84 1:44:55",
         "2033-11-22 \xEC\x98\xA4\xEC\xA0\x84 1:44:55",
         "2026-12-13 \xEC\x98\xA4\xED\x9B\x84 7:01:02", 2026, 12, 13, 19, 1, 2},
    };
    for (const Case& c : cases) {
        const auto form = StampForm::FromSamples(c.afternoon, c.morning);
        ASSERT_TRUE(form) << c.afternoon;
        const auto when = form->Read(c.text);
        ASSERT_TRUE(when) << c.text;
        EXPECT_EQ(when->tm_year + 1900, c.year) << c.text;
        EXPECT_EQ(when->tm_mon + 1, c.month) << c.text;
        EXPECT_EQ(when->tm_mday, c.day) << c.text;
        EXPECT_EQ(when->tm_hour, c.hour) << c.text;
        EXPECT_EQ(when->tm_min, c.minute) << c.text;
        EXPECT_EQ(when->tm_sec, c.second) << c.text;
    }
    const auto us = StampForm::FromSamples("11/22/33 13:44:55", "11/22/33 01:44:55");
    for (const char* bad : {"12/13/26 19:35", "12/13/26 19:35:56 ", "12-13-26 19:35:56",
                            "13/40/26 19:35:56", "", "12/13/26 25:00:00"})
        EXPECT_FALSE(us->Read(bad)) << bad;
    EXPECT_FALSE(StampForm::FromSamples("Nov 22 2033 13:44:55", "Nov 22 2033 01:44:55"))
        << "a month's name is not read";
    EXPECT_FALSE(StampForm::FromSamples("13:44:55", "01:44:55")) << "no date";
}

TEST(WindowsStampForm, TheCurrentLocaleReadsWhatItWrote) {
    std::setlocale(LC_ALL, "");
    const auto form = StampForm::OfCurrentLocale();
    ASSERT_TRUE(form);
    std::tm written{};
    written.tm_year = 2026 - 1900;
    written.tm_mon = 11;
    written.tm_mday = 13;
    written.tm_hour = 21;
    written.tm_min = 7;
    written.tm_sec = 3;
    char text[128];
    const std::size_t length = std::strftime(text, sizeof text, "%x %X", &written);
    const auto read = form->Read(std::string_view(text, length));
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->tm_hour, 21);
    EXPECT_EQ(read->tm_mday, 13);
    std::setlocale(LC_ALL, "C");
}

TEST(WindowsReport, ReadsAConsoleLogsTimeStamps) {
    using namespace Velkaro::Test;
    std::setlocale(LC_ALL, "");
    TempDir dir;
    const auto log = dir.path / "console.csv";
    std::string content(LogFormat::ConsoleHeader);
    content += '\n';
    for (int i = 0; i < 3; ++i) {
        std::tm when{};
        when.tm_year = 2026 - 1900;
        when.tm_mon = 11;
        when.tm_mday = 13;
        when.tm_hour = 21;
        when.tm_min = 7;
        when.tm_sec = 3 + 10 * i;
        when.tm_isdst = -1;
        char text[128];
        content.append(text, std::strftime(text, sizeof text, "%x %X", &when));
        content += ",4242,Normal,demo,1000,2,30,5000,9000,9000\n";
    }
    std::setlocale(LC_ALL, "C");
    {
        std::FILE* out = std::fopen(log.string().c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(content.data(), 1, content.size(), out);
        std::fclose(out);
    }
    const auto said = dir.path / "report.txt";
    Program report(HereFolder() / VELKARO_REPORT_BINARY, "\"" + log.string() + "\"",
                   Program::Options::OutputTo(said));
    ASSERT_TRUE(WaitUntil([&] { return !report.Running(); }, 60s));
    const std::string text = ReadFile(said);
    EXPECT_NE(text.find("0:00:20"), std::string::npos) << text;
    EXPECT_EQ(text.find("cannot be read"), std::string::npos) << text;
}

} // namespace
} // namespace Velkaro::Report
