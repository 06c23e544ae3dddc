#include "StampForm.h"

#include <algorithm>

namespace Velkaro::Report {

namespace {

constexpr bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Splits text into runs of digits and runs of anything else.
std::vector<std::string_view> Runs(std::string_view text) {
    std::vector<std::string_view> runs;
    std::size_t start = 0;
    for (std::size_t i = 1; i <= text.size(); ++i) {
        if (i == text.size() || IsDigit(text[i]) != IsDigit(text[start])) {
            runs.push_back(text.substr(start, i - start));
            start = i;
        }
    }
    return runs;
}

int Number(std::string_view digits) {
    int value = 0;
    for (const char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

std::string Written(int hour) {
    std::tm when{};
    when.tm_year = 2033 - 1900;
    when.tm_mon = 10;
    when.tm_mday = 22;
    when.tm_hour = hour;
    when.tm_min = 44;
    when.tm_sec = 55;
    when.tm_wday = 2;
    when.tm_yday = 325;
    char buffer[128];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%x %X", &when);
    return std::string(buffer, length);
}

} // namespace

// The numbers the known instant is written with, and the fields they stand for.
const std::array<std::pair<int, StampForm::Kind>, 8> StampForm::Known{{
    {2033, Kind::Year4},
    {33, Kind::Year2},
    {11, Kind::Month},
    {22, Kind::Day},
    {13, Kind::Hour24},
    {1, Kind::Hour12},
    {44, Kind::Minute},
    {55, Kind::Second},
}};

std::optional<StampForm> StampForm::OfCurrentLocale() {
    return FromSamples(Written(13), Written(1));
}

std::optional<StampForm> StampForm::FromSamples(std::string_view afternoon,
                                                std::string_view morning) {
    const auto pm = Runs(afternoon);
    const auto am = Runs(morning);
    if (pm.empty() || pm.size() != am.size()) return std::nullopt;
    StampForm form;
    std::array<bool, 10> seen{};
    for (std::size_t i = 0; i < pm.size(); ++i) {
        Part part{Kind::Text, std::string(pm[i])};
        if (IsDigit(pm[i].front())) {
            const int value = Number(pm[i]);
            const auto known = std::find_if(Known.begin(), Known.end(),
                                            [&](const auto& k) { return k.first == value; });
            if (known == Known.end()) return std::nullopt;
            part.kind = known->second;
            // The morning writes the same fields, bar the hour of a 24-hour clock.
            if (!IsDigit(am[i].front())) return std::nullopt;
            if (part.kind != Kind::Hour24 && Number(am[i]) != value) return std::nullopt;
        } else if (pm[i] != am[i]) {
            // Text that differs between the two is the day-half marker.
            part.kind = Kind::HalfDay;
            form.afternoon_ = std::string(pm[i]);
            form.morning_ = std::string(am[i]);
        } else {
            // Letters that stay are names (a month's, a day's): not read here.
            for (const char c : pm[i]) {
                if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                    static_cast<unsigned char>(c) >= 0x80)
                    return std::nullopt;
            }
        }
        auto& once = seen[static_cast<std::size_t>(part.kind)];
        if (part.kind != Kind::Text && once) return std::nullopt;
        once = true;
        form.parts_.push_back(std::move(part));
    }
    const auto has = [&](Kind kind) { return seen[static_cast<std::size_t>(kind)]; };
    const bool year = has(Kind::Year4) || has(Kind::Year2);
    const bool hour = has(Kind::Hour24) || (has(Kind::Hour12) && has(Kind::HalfDay));
    if (!year || !hour || !has(Kind::Month) || !has(Kind::Day) || !has(Kind::Minute) ||
        !has(Kind::Second))
        return std::nullopt;
    return form;
}

std::optional<std::tm> StampForm::Read(std::string_view text) const {
    std::tm when{};
    when.tm_isdst = -1;
    bool afternoon = false;
    int hour = 0;
    for (const Part& part : parts_) {
        if (part.kind == Kind::Text) {
            if (text.substr(0, part.text.size()) != part.text) return std::nullopt;
            text.remove_prefix(part.text.size());
            continue;
        }
        if (part.kind == Kind::HalfDay) {
            if (text.substr(0, afternoon_.size()) == afternoon_) {
                afternoon = true;
                text.remove_prefix(afternoon_.size());
            } else if (text.substr(0, morning_.size()) == morning_) {
                text.remove_prefix(morning_.size());
            } else {
                return std::nullopt;
            }
            continue;
        }
        std::size_t digits = 0;
        while (digits < text.size() && digits < 4 && IsDigit(text[digits]))
            ++digits;
        if (digits == 0) return std::nullopt;
        const int value = Number(text.substr(0, digits));
        text.remove_prefix(digits);
        switch (part.kind) {
        case Kind::Year4:
            when.tm_year = value - 1900;
            break;
        case Kind::Year2:
            when.tm_year = value < 69 ? value + 100 : value;
            break;
        case Kind::Month:
            when.tm_mon = value - 1;
            break;
        case Kind::Day:
            when.tm_mday = value;
            break;
        case Kind::Hour24:
        case Kind::Hour12:
            hour = value;
            break;
        case Kind::Minute:
            when.tm_min = value;
            break;
        case Kind::Second:
            when.tm_sec = value;
            break;
        default:
            break;
        }
    }
    if (!text.empty()) return std::nullopt;
    const bool twelve = !morning_.empty();
    if (twelve) {
        if (hour < 1 || hour > 12) return std::nullopt;
        hour = hour % 12 + (afternoon ? 12 : 0);
    }
    if (when.tm_mon < 0 || when.tm_mon > 11 || when.tm_mday < 1 || when.tm_mday > 31 || hour > 23 ||
        when.tm_min > 59 || when.tm_sec > 60)
        return std::nullopt;
    when.tm_hour = hour;
    return when;
}

} // namespace Velkaro::Report
