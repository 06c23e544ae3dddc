// Reads the time stamps of Velkaro's logs back into seconds since the epoch.
// A log holds local time in one of two forms: ISO 8601 "2026-12-13 22:30:05",
// or the short date and long time of the locale that wrote it (strftime's
// "%x %X"). The ISO form is tried first.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace Velkaro::Report {

// Reads local times from now on as the time zone name (a name of the time
// zone database, as "Europe/Berlin" or "UTC") has them: the zone a log was
// written in, where it is not this one. False, changing nothing, for a name
// that is not known here.
bool UseTimeZone(const std::string& name);

class StampReader {
public:
    // locale: the one the log was written in; empty for the current one.
    explicit StampReader(const std::string& locale);
    ~StampReader();
    StampReader(const StampReader&) = delete;
    StampReader& operator=(const StampReader&) = delete;

    // False when the locale is not known here.
    bool valid() const;
    // Seconds since the epoch; nullopt for a text of neither form. A time in
    // the hour the clock repeats in autumn may be read as either of its two
    // instants.
    std::optional<double> Read(std::string_view text);

private:
    class LocaleForm; // the locale's form: the only part that needs POSIX
    std::optional<double> LocalSeconds(int year, int month, int day, int hour, int minute,
                                       int second);

    std::unique_ptr<LocaleForm> locale_;
    std::tuple<int, int, int, int> lastHour_{-1, -1, -1, -1};
    std::optional<double> lastHourStart_;
    bool hourIsEven_ = false; // one offset from UTC all through lastHour_
    std::string last_;
    std::optional<double> lastValue_;
};

} // namespace Velkaro::Report
