#include "TimeStamp.h"

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#ifdef _WIN32
#include "StampForm.h"
#else
#include <locale.h>
#include <time.h>
#endif

namespace Velkaro::Report {

#ifdef _WIN32
// Windows has no strptime: the locale's form is learnt from how strftime
// writes a known instant in it.
class StampReader::LocaleForm {
public:
    explicit LocaleForm(const std::string& name) {
        const char* current = std::setlocale(LC_TIME, nullptr);
        const std::string previous = current != nullptr ? current : "C";
        if (std::setlocale(LC_TIME, name.c_str()) != nullptr) form_ = StampForm::OfCurrentLocale();
        std::setlocale(LC_TIME, previous.c_str());
    }
    bool valid() const { return form_.has_value(); }

    // The whole text as "%x %X".
    bool Read(const std::string& text, std::tm& when) const {
        const auto read = form_->Read(text);
        if (read) when = *read;
        return read.has_value();
    }

private:
    std::optional<StampForm> form_;
};
#else
// strptime_l and newlocale are POSIX; another system needs its own version of
// this class and nothing else.
class StampReader::LocaleForm {
public:
    explicit LocaleForm(const std::string& name)
        : locale_(::newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(0))) {}
    ~LocaleForm() {
        if (valid()) ::freelocale(locale_);
    }
    LocaleForm(const LocaleForm&) = delete;
    LocaleForm& operator=(const LocaleForm&) = delete;
    bool valid() const { return locale_ != static_cast<locale_t>(0); }

    // The whole text as "%x %X"; text ends in NUL.
    bool Read(const std::string& text, std::tm& when) const {
        const char* end = ::strptime_l(text.c_str(), "%x %X", &when, locale_);
        return end != nullptr && *end == '\0';
    }

private:
    locale_t locale_;
};
#endif

bool UseTimeZone(const std::string& name) {
#ifdef _WIN32
    // The C runtime knows POSIX rules ("UTC0", "CET-1CEST") only.
    if (name.empty() || _putenv_s("TZ", name.c_str()) != 0) return false;
    _tzset();
    return true;
#else
    // Where the name is not in the database the C library would take it for
    // UTC without a word: look first.
    const char* database = std::getenv("TZDIR");
    const std::filesystem::path folder =
        database != nullptr && *database != '\0' ? database : "/usr/share/zoneinfo";
    std::error_code error;
    const bool known = name == "UTC" || (!name.empty() && name.front() != '/' &&
                                         name.find("..") == std::string::npos &&
                                         std::filesystem::is_regular_file(folder / name, error));
    if (!known || ::setenv("TZ", name.c_str(), 1) != 0) return false;
    ::tzset();
    return true;
#endif
}

StampReader::StampReader(const std::string& locale)
    : locale_(std::make_unique<LocaleForm>(locale)) {}

StampReader::~StampReader() = default;

bool StampReader::valid() const {
    return locale_->valid();
}

namespace {

// "2026-12-13 22:30:05": year, month, day, hour, minute, second.
std::optional<std::tuple<int, int, int, int, int, int>> ReadIso(std::string_view text) {
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const auto number = [&](std::size_t at, std::size_t digits) {
        int value = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            if (text[i] < '0' || text[i] > '9') return -1;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    return std::make_tuple(year, month, day, hour, minute, second);
}

} // namespace

std::optional<double> StampReader::Read(std::string_view text) {
    if (text == last_) return lastValue_;
    last_.assign(text);
    lastValue_.reset();
    if (const auto iso = ReadIso(text)) {
        const auto [year, month, day, hour, minute, second] = *iso;
        lastValue_ = LocalSeconds(year, month, day, hour, minute, second);
        return lastValue_;
    }
    std::tm when{};
    if (locale_->Read(last_, when))
        lastValue_ = LocalSeconds(when.tm_year + 1900, when.tm_mon + 1, when.tm_mday, when.tm_hour,
                                  when.tm_min, when.tm_sec);
    return lastValue_;
}

namespace {

// The instant of a local time, as mktime reads it (summer time or not as the
// zone has it then); nullopt where there is none.
std::optional<double> MakeTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    when.tm_isdst = -1;
    const std::time_t instant = std::mktime(&when);
    if (instant == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<double>(instant);
}

} // namespace

// mktime looks at the time zone's file every time: ask it twice per hour of
// the log, for the hour's first and last second, and count the minutes and
// seconds on from the first. Where the two are not 3599 s apart the clock
// shifts within the hour (a change at the full hour, or Lord Howe's half
// hour), and each time of that hour is asked for itself.
std::optional<double> StampReader::LocalSeconds(int year, int month, int day, int hour, int minute,
                                                int second) {
    const auto key = std::make_tuple(year, month, day, hour);
    if (key != lastHour_) {
        lastHour_ = key;
        lastHourStart_ = MakeTime(year, month, day, hour, 0, 0);
        const auto end = MakeTime(year, month, day, hour, 59, 59);
        hourIsEven_ = lastHourStart_ && end && *end - *lastHourStart_ == 3599;
    }
    if (!hourIsEven_) return MakeTime(year, month, day, hour, minute, second);
    return *lastHourStart_ + minute * 60 + second;
}

} // namespace Velkaro::Report
