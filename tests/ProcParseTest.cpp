// The /proc parsers and the name rule, on text alone.
#include "procinfo/linux/ProcParse.h"
#include "procinfo/ProcessName.h"

#include <gtest/gtest.h>

namespace Velkaro::Linux {
namespace {

std::string Stat(const std::string& comm, char state, int nice, unsigned policy) {
    std::string text = "42 (" + comm + ") " + state;
    for (int field = 4; field <= 52; ++field) {
        text += ' ';
        text += field == 19   ? std::to_string(nice)
                : field == 22 ? "18446744073709551615" // the start time's whole range
                : field == 41 ? std::to_string(policy)
                              : "7";
    }
    return text + "\n";
}

TEST(ParseStat, ReadsStateNiceStartTimeAndPolicyAfterTheLastParenthesis) {
    for (const std::string comm :
         {"plain", "a) (b c", "))", "x 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17", ""}) {
        SCOPED_TRACE(comm);
        const auto fields = ParseStat(Stat(comm, 'S', -5, 2));
        ASSERT_TRUE(fields) << fields.failure().message;
        EXPECT_EQ(fields->state, 'S');
        EXPECT_EQ(fields->nice, -5);
        EXPECT_EQ(fields->startTime, 18446744073709551615u);
        EXPECT_EQ(fields->policy, 2u);
    }
}

TEST(ParseStat, MalformedContentIsAFailureOfTheOtherKind) {
    const std::string good = Stat("x", 'R', 0, 0);
    for (const std::string& text :
         {std::string(), std::string("42 (x"), std::string("42 (x) R 1 2 3"),
          good.substr(0, good.size() / 2), std::string("42 (x) RR 0"), Stat("x", 'R', 99, 0),
          std::string("42 (x)  R") + good.substr(9),
          std::string(good).replace(good.find("18446744073709551615"), 20, "-1")}) {
        SCOPED_TRACE(text);
        const auto fields = ParseStat(text);
        ASSERT_FALSE(fields);
        EXPECT_EQ(fields.failure().kind, FailureKind::Other);
    }
}

TEST(ParseStatus, ReadsTheLookupFiguresAndLeavesMissingVmLinesAtZero) {
    const auto full =
        ParseStatus("Name:\tx\nState:\tS (sleeping)\nTgid:\t42\nPid:\t43\nVmPeak:\t  10 kB\n"
                    "VmSize:\t 9 kB\nVmRSS:\t 3 kB\nVmData:\t 2 kB\nVmStk:\t 1 kB\nThreads:\t5\n");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->state, 'S');
    EXPECT_EQ(full->tgid, 42);
    EXPECT_EQ(full->threads, 5);
    const ProcessFigures figures = FiguresOf(*full, 11);
    EXPECT_EQ(figures.PrivateMemorySize, 3 * 1024);
    EXPECT_EQ(figures.WorkingSet, 3 * 1024);
    EXPECT_EQ(figures.VMemSize, 9 * 1024);
    EXPECT_EQ(figures.PeakVMemSize, 10 * 1024);
    EXPECT_EQ(figures.Handles, 11);

    const auto kernelThread =
        ParseStatus("Name:\tkthreadd\nState:\tS (sleeping)\nTgid:\t2\nThreads:\t1\n");
    ASSERT_TRUE(kernelThread);
    const ProcessFigures none = FiguresOf(*kernelThread, 0);
    EXPECT_EQ(none.PrivateMemorySize + none.WorkingSet + none.VMemSize + none.PeakVMemSize, 0);
}

TEST(ParseStatus, MalformedContentIsAFailureOfTheOtherKind) {
    for (const char* text : {"", "State:\tS\nTgid:\t1\n", "State:\tS\nTgid:\tx\nThreads:\t1\n",
                             "State:\tS\nTgid:\t1\nThreads:\t-1\n",
                             "State:\tS\nTgid:\t1\nThreads:\t1\nVmRSS:\tlots kB\n",
                             "State:\tS\nTgid:\t1\nThreads:\t1\nVmRSS:\t99999999999999999999 kB\n",
                             "State:\t\nTgid:\t1\nThreads:\t1\n"}) {
        SCOPED_TRACE(text);
        const auto fields = ParseStatus(text);
        ASSERT_FALSE(fields);
        EXPECT_EQ(fields.failure().kind, FailureKind::Other);
    }
}

TEST(PriorityOf, MapsPolicyAndNiceOntoTheSixClasses) {
    struct Case {
        unsigned policy;
        int nice;
        PriorityClass expected;
    };
    const Case cases[] = {
        {0, -20, PriorityClass::High},       {0, -10, PriorityClass::High},
        {0, -9, PriorityClass::AboveNormal}, {0, -1, PriorityClass::AboveNormal},
        {0, 0, PriorityClass::Normal},       {0, 1, PriorityClass::BelowNormal},
        {0, 9, PriorityClass::BelowNormal},  {0, 10, PriorityClass::Idle},
        {0, 19, PriorityClass::Idle},        {3, 0, PriorityClass::Normal},
        {1, 0, PriorityClass::RealTime},     {2, 19, PriorityClass::RealTime},
        {6, 0, PriorityClass::RealTime},     {5, -20, PriorityClass::Idle},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PriorityOf(c.policy, c.nice), c.expected)
            << "policy " << c.policy << " nice " << c.nice;
    }
}

TEST(NameFromComm, FollowsTheNameRule) {
    using namespace std::string_literals;
    struct Case {
        std::string comm;
        std::optional<std::string> cmdline;
        std::string expected;
    };
    const Case cases[] = {
        {"bash", std::nullopt, "bash"},
        {"notepad.exe", std::nullopt, "notepad"},
        {"TOOL.EXE", std::nullopt, "TOOL"},
        {"archive.tar", std::nullopt, "archive.tar"},
        {".exe", std::nullopt, ""},
        // A comm cut at 15 bytes is completed from argv[0] when that begins with it.
        {"systemd-journal", "/lib/systemd/systemd-journald\0"s, "systemd-journald"},
        {"abcdefghijklmno", "/opt/abcdefghijklmnopqrs.exe\0--flag\0"s, "abcdefghijklmnopqrs"},
        {"abcdefghijklmno", "/opt/other\0"s, "abcdefghijklmno"},
        {"abcdefghijklmno", "abcdefghijklmno\0"s, "abcdefghijklmno"},
        {"abcdefghijklmno", ""s, "abcdefghijklmno"},
        {"short", "/bin/shortened\0"s, "short"}, // only a cut comm is completed
        // Control characters and bytes that are not UTF-8 become "?".
        {"a\nb\rc\x7f", std::nullopt, "a?b?c?"},
        {"caf\xc3\xa9", std::nullopt, "caf\xc3\xa9"},
        {"bad\xff\xc3", std::nullopt, "bad??"},
        {"\xed\xa0\x80", std::nullopt, "???"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NameFromComm(c.comm, c.cmdline), c.expected) << c.comm;
    }
}

// Names compared by Unicode simple case folding, in both directions.
TEST(SameProcessName, FoldsLetterCaseBeyondAscii) {
    struct Case {
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {"NotePad", "notepad", true},
        {"notepad", "notepad.exe", false},
        {"note", "notepad", false},
        {"\xc3\xa4pp", "\xc3\x84PP", true}, // äpp, ÄPP
        {"stra\xc3\x9f"
         "e",
         "STRA\xe1\xba\x9e"
         "E",
         true}, // ß, ẞ: 2 and 3 bytes
        {"stra\xc3\x9f"
         "e",
         "STRASSE", false}, // no full folding
        {"\xe2\x84\xaa"
         "elvin",
         "kelvin", true}, // Kelvin sign, 3 bytes
        {"\xc5\xbf"
         "ed",
         "SED", true},                                  // long s
        {"\xcf\x82\xce\xa3", "\xcf\x83\xcf\x83", true}, // final sigma
        {"\xd0\x9f\xd0\xa0\xd0\x9e\xd0\xa6", "\xd0\xbf\xd1\x80\xd0\xbe\xd1\x86", true}, // ПРОЦ
        {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8", true}, // Deseret, 4 bytes
        {"\xc4\xb0", "i", false},                       // İ folds only for Turkish
        {"\xc4\xb1", "I", false},                       // ı
        {"a\xff", "A\xff", true},                       // a byte that is not UTF-8
        {"a\xff", "a\xfe", false},                      //   equals only itself
        {"\xc3\xbf", "\xff", false},                    // ÿ is not the byte FF
        {"", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameProcessName(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(SameProcessName(c.b, c.a), c.same) << c.b << " / " << c.a;
    }
}

// Over every code point: folding twice is folding once, and a fold is a code
// point that UTF-8 can hold.
TEST(FoldCase, IsStableAndStaysAmongCodePoints) {
    const auto isScalar = [](char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); };
    int folded = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (!isScalar(c)) continue;
        const char32_t f = FoldCase(c);
        folded += f != c ? 1 : 0;
        ASSERT_EQ(FoldCase(f), f) << std::hex << static_cast<unsigned>(c);
        ASSERT_TRUE(isScalar(f)) << std::hex << static_cast<unsigned>(c);
        // Only the long s and the Kelvin sign fold into ASCII; ".exe" cannot
        // be spelt beyond it.
        if (c >= 0x80 && f < 0x80) {
            EXPECT_TRUE(c == 0x17F || c == 0x212A) << std::hex << static_cast<unsigned>(c);
        }
    }
    EXPECT_EQ(folded, 1454) << "the entries of status C and S of Unicode 15";
}

TEST(CommCouldMatch, RulesOutOnlyNamesThatCannotMatch) {
    struct Case {
        std::string comm, name;
        bool could;
    };
    const Case cases[] = {
        {"bash", "BASH", true},
        {"bash", "bas", false},
        {"bash", "b?sh", false},
        {"b\nsh", "B?SH", true}, // a control character is shown as "?"
        {"tool.EXE", "tool", true},
        {"toolsexe", "tool", false},
        {".exe", "", true},
        // Case forms of other lengths in bytes.
        {"stra\xc3\x9f"
         "e",
         "STRA\xe1\xba\x9e"
         "E",
         true},
        {"kelvin",
         "\xe2\x84\xaa"
         "ELVIN",
         true},
        {"\xc3\xa4pp.exe", "\xc3\x84PP", true},
        // A cut comm: its first 11 bytes decide, the rest may come from cmdline.
        {"abcdefghijklmno", "ABCDEFGHIJKLMNOPQRS", true},
        {"abcdefghijk.exe", "abcdefghijk", true},
        {"abcdefghijklmno", "xbcdefghijklmno", false},
        {"abcdefghijklmno", "abc", false},
        {"\xc3\xa9"
         "bcdefghijklmn",
         "\xc3\x89"
         "BCDEFGHIJKLMNOP",
         true},
        {"\xc3\xa9"
         "bcdefghijklmn",
         "??bcdefghijklmn", false},
        {"\xff\xfe"
         "cdefghijklm.e",
         "??CDEFGHIJKLM.EXE", true},
        {"\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4\xc3\xb6\xc3\xbc"
         "abc",
         "\xc3\x84\xc3\x96\xc3\x9c\xc3\x84\xc3\x96\xc3\x9c"
         "ABCDEF",
         true},
        {"\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4\xc3\xb6\xc3\xbc"
         "abc",
         "\xc3\x84\xc3\x96\xc3\x9c\xc3\x84\xc3\x96X"
         "ABCDEF",
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommCouldMatch(c.comm, c.name), c.could) << c.comm << " / " << c.name;
}

} // namespace
} // namespace Velkaro::Linux
