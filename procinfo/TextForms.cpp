// Text forms of figures and time stamps, and the name rules shared by every
// backend.
#include "CaseFoldTable.h"
#include "Figures.h"
#include "LogFormat.h"
#include "ProcessName.h"
#include "ProcessSample.h"
#include "TimeStamp.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <system_error>
#include <vector>

namespace Velkaro {

std::string_view PriorityName(PriorityClass priority) {
    const auto index = static_cast<std::size_t>(priority);
    return index < LogFormat::PriorityNames.size() ? LogFormat::PriorityNames[index]
                                                   : LogFormat::PriorityNames[2];
}

Failure MakeFailure(int error, std::string_view what) {
    Failure failure;
    failure.kind = KindOfErrno(error);
    failure.error = error;
    failure.message = std::string(what);
    if (error != 0) {
        failure.message += ": ";
        failure.message += std::system_category().message(error);
    }
    return failure;
}

Failure ProcessEnded(std::int32_t id, int error) {
    return Failure{FailureKind::Ended, error, "process " + ToText(id) + " has ended"};
}

namespace {

// A character of a name as compared: its case fold, or, for a byte that is
// not UTF-8, a value beyond every code point, so it equals only that byte.
char32_t FoldedKey(const Utf8Char& c) {
    return c.valid ? FoldCase(c.code) : 0x110000 + c.code;
}

} // namespace

char32_t FoldCase(char32_t c) {
    if (c < 0x80) return static_cast<char32_t>(AsciiLower(static_cast<char>(c)));
    // The last run that starts at or before c.
    const auto* end = std::end(CaseFold::Runs);
    const auto* run =
        std::upper_bound(std::begin(CaseFold::Runs), end, c,
                         [](char32_t code, const CaseFold::Run& r) { return code < r.first; });
    if (run == std::begin(CaseFold::Runs)) return c;
    --run;
    if (c > run->last || (c - run->first) % run->stride != 0) return c;
    return static_cast<char32_t>(static_cast<std::int32_t>(c) + run->delta);
}

bool SameProcessName(std::string_view a, std::string_view b) {
    while (!a.empty() && !b.empty()) {
        const auto lead = static_cast<unsigned char>(a.front());
        const auto other = static_cast<unsigned char>(b.front());
        if (lead < 0x80 && other < 0x80) { // the common case: ASCII
            if (AsciiLower(a.front()) != AsciiLower(b.front())) return false;
            a.remove_prefix(1);
            b.remove_prefix(1);
            continue;
        }
        const Utf8Char x = DecodeUtf8(a), y = DecodeUtf8(b);
        if (FoldedKey(x) != FoldedKey(y)) return false;
        a.remove_prefix(x.length);
        b.remove_prefix(y.length);
    }
    return a.empty() && b.empty();
}

std::string FoldedName(std::string_view name) {
    std::string folded;
    folded.reserve(name.size());
    while (!name.empty()) {
        const auto lead = static_cast<unsigned char>(name.front());
        if (lead < 0x80) {
            folded += AsciiLower(name.front());
            name.remove_prefix(1);
            continue;
        }
        const Utf8Char c = DecodeUtf8(name);
        if (!c.valid) {
            folded += '\xFF';
            folded += name.front();
        } else {
            const char32_t code = FoldCase(c.code);
            if (code < 0x80) {
                folded += static_cast<char>(code);
            } else if (code < 0x800) {
                folded += static_cast<char>(0xC0 | (code >> 6));
            } else if (code < 0x10000) {
                folded += static_cast<char>(0xE0 | (code >> 12));
                folded += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            } else {
                folded += static_cast<char>(0xF0 | (code >> 18));
                folded += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                folded += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            }
            if (code >= 0x80) folded += static_cast<char>(0x80 | (code & 0x3F));
        }
        name.remove_prefix(c.length);
    }
    return folded;
}

std::string ToText(std::int64_t value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec; // 24 characters hold every int64
    return std::string(buffer, end);
}

std::string ToText(PriorityClass priority) {
    return std::string(PriorityName(priority));
}

namespace {

bool LocalTime(std::time_t when, std::tm& local) {
#ifdef _WIN32
    return localtime_s(&local, &when) == 0;
#else
    return localtime_r(&when, &local) != nullptr;
#endif
}

std::string Format(const std::tm& local, const char* format) {
    char buffer[2 * MaxTimeStampLength];
    const std::size_t length = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, length);
}

// Fits, is valid UTF-8 and holds no comma and no control character.
bool IsSafeStampText(std::string_view text) {
    if (text.empty() || text.size() > MaxTimeStampLength) return false;
    while (!text.empty()) {
        const Utf8Char c = DecodeUtf8(text);
        if (ShownChar(c) != c.code || !c.valid || c.code == U',') return false;
        text.remove_prefix(c.length);
    }
    return true;
}

// Whether text, written from local with the locale's format, reads back to
// the same second. Windows has no reader of locale dates: there the probes
// must at least all differ.
bool ReadsBack([[maybe_unused]] const std::string& text, [[maybe_unused]] const std::tm& local) {
#ifdef _WIN32
    return true;
#else
    std::tm read{};
    const char* end = ::strptime(text.c_str(), LocaleTimeStampFormat, &read);
    return end != nullptr && *end == '\0' && read.tm_year == local.tm_year &&
           read.tm_mon == local.tm_mon && read.tm_mday == local.tm_mday &&
           read.tm_hour == local.tm_hour && read.tm_min == local.tm_min &&
           read.tm_sec == local.tm_sec;
#endif
}

} // namespace

TimeStampForm ChooseTimeStampForm() {
    // Every month, each on a day past the 12th, at hours all round the clock;
    // seven days in a row for the names of the days; and three times that
    // differ only in the day and month swapped, by one second, by twelve hours.
    std::vector<std::time_t> probes;
    const auto add = [&](int month, int day, int hour, int minute, int second) {
        std::tm when{};
        when.tm_year = 2026 - 1900;
        when.tm_mon = month;
        when.tm_mday = day;
        when.tm_hour = hour;
        when.tm_min = minute;
        when.tm_sec = second;
        when.tm_isdst = -1;
        probes.push_back(std::mktime(&when));
    };
    for (int i = 0; i < 12; ++i)
        add(i, 13 + i, (i * 7 + 3) % 24, (i * 13 + 7) % 60, (i * 17 + 5) % 60);
    for (int i = 0; i < 7; ++i)
        add(11, 13 + i, 22, 30, 5 + i);
    add(3, 4, 15, 6, 7);
    add(4, 3, 15, 6, 7);
    add(4, 3, 15, 6, 8);
    add(4, 3, 3, 6, 8);

    std::vector<std::string> texts;
    for (const std::time_t probe : probes) {
        std::tm local{};
        if (probe == static_cast<std::time_t>(-1) || !LocalTime(probe, local))
            return TimeStampForm::Iso;
        std::string text = Format(local, LocaleTimeStampFormat);
        if (!IsSafeStampText(text) || !ReadsBack(text, local)) return TimeStampForm::Iso;
        texts.push_back(std::move(text));
    }
    std::sort(texts.begin(), texts.end());
    if (std::adjacent_find(texts.begin(), texts.end()) != texts.end()) return TimeStampForm::Iso;
    return TimeStampForm::Locale;
}

std::string TimeStampText(std::time_t when, TimeStampForm form) {
    std::tm local{};
    if (!LocalTime(when, local)) return {};
    if (form == TimeStampForm::Locale) {
        std::string text = Format(local, LocaleTimeStampFormat);
        if (!text.empty()) return text;
        // Written whole in every probe, but not this once: a line in ISO form
        // still reads back.
    }
    return Format(local, IsoTimeStampFormat);
}

TimeStampForm ProgramTimeStampForm() {
    static const TimeStampForm form = ChooseTimeStampForm();
    return form;
}

std::string TimeStampText(std::time_t when) {
    return TimeStampText(when, ProgramTimeStampForm());
}

std::string NowText() {
    return TimeStampText(std::time(nullptr));
}

ProcessSample MakeSample(std::int32_t id, PriorityClass priority, const ProcessFigures& figures,
                         std::uint64_t startTime) {
    ProcessSample sample;
    static_cast<ProcessFigures&>(sample) = figures;
    sample.Id = id;
    sample.Priority = priority;
    sample.StartTime = startTime;
    return sample;
}

std::string FigureText(const ProcessSample& sample, const FigureSpec& figure) {
    switch (figure.kind) {
    case FigureKind::Identifier:
        return ToText(sample.Id);
    case FigureKind::Priority:
        return ToText(sample.Priority);
    case FigureKind::Bytes:
    case FigureKind::Count:
        break;
    }
    return ToText(sample.*figure.member);
}

std::array<std::string, SampleFigureCount> SampleTexts(const ProcessSample& sample) {
    std::array<std::string, SampleFigureCount> texts;
    for (std::size_t i = 0; i < SampleFigureCount; ++i)
        texts[i] = FigureText(sample, Figures[i]);
    return texts;
}

std::optional<std::int32_t> ParseProcessId(std::string_view text) {
    std::int32_t value = 0;
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string DropExeSuffix(std::string name) {
    // No character beyond ASCII folds to ".", "e" or "x": ASCII letter case is all.
    constexpr std::string_view Exe = ".exe";
    if (name.size() >= Exe.size() &&
        std::equal(Exe.begin(), Exe.end(), name.end() - 4,
                   [](char e, char c) { return e == AsciiLower(c); })) {
        name.resize(name.size() - Exe.size());
    }
    return name;
}

Utf8Char DecodeUtf8(std::string_view text) {
    if (text.empty()) return {};
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    const Utf8Char invalid{lead, 1, false};
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // bounds of the second byte
    char32_t code = 0;
    if (lead < 0x80) return {lead, 1, true};
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;  // no overlong forms
        if (lead == 0xED) high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F; // nothing above U+10FFFF
    } else {
        return invalid;
    }
    if (text.size() < length) return invalid;
    if (byte(1) < low || byte(1) > high) return invalid;
    for (std::size_t i = 1; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return invalid;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    return {code, length, true};
}

std::string SanitizeName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    while (!name.empty()) {
        const Utf8Char c = DecodeUtf8(name);
        if (c.valid && ShownChar(c) == c.code) {
            out.append(name.substr(0, c.length));
        } else {
            out += '?';
        }
        name.remove_prefix(c.length);
    }
    return out;
}

} // namespace Velkaro
