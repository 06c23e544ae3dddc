// Text forms of figures and time stamps, and the name rules shared by every
// backend.
#include "LogFormat.h"
#include "ProcessName.h"
#include "ProcessSample.h"

#include <charconv>
#include <system_error>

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

bool SameProcessName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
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

std::string TimeStampText(std::time_t when) {
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &when) != 0) return {};
#else
    if (localtime_r(&when, &local) == nullptr) return {};
#endif
    char buffer[128];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%x %X", &local);
    return std::string(buffer, length);
}

std::string NowText() {
    return TimeStampText(std::time(nullptr));
}

ProcessSample MakeSample(std::int32_t id, PriorityClass priority, const ProcessFigures& figures) {
    return ProcessSample{id,
                         priority,
                         figures.PrivateMemorySize,
                         figures.Threads,
                         figures.Handles,
                         figures.WorkingSet,
                         figures.VMemSize,
                         figures.PeakVMemSize};
}

std::array<std::string, 8> SampleTexts(const ProcessSample& sample) {
    return {ToText(sample.Id),       ToText(sample.Priority),    ToText(sample.PrivateMemorySize),
            ToText(sample.Threads),  ToText(sample.Handles),     ToText(sample.WorkingSet),
            ToText(sample.VMemSize), ToText(sample.PeakVMemSize)};
}

std::optional<std::int32_t> ParseProcessId(std::string_view text) {
    std::int32_t value = 0;
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string DropExeSuffix(std::string name) {
    if (name.size() >= 4 &&
        SameProcessName(std::string_view(name).substr(name.size() - 4), ".exe")) {
        name.resize(name.size() - 4);
    }
    return name;
}

// Length of the valid UTF-8 sequence starting at text[0], or 0 when it is not.
static std::size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // bounds of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // no overlong forms
        if (lead == 0xED) high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

std::string SanitizeName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    while (!name.empty()) {
        const std::size_t length = Utf8SequenceLength(name);
        const auto lead = static_cast<unsigned char>(name.front());
        if (length == 0 || (length == 1 && (lead < 0x20 || lead == 0x7F))) {
            out += '?';
            name.remove_prefix(1);
        } else {
            out.append(name.substr(0, length));
            name.remove_prefix(length);
        }
    }
    return out;
}

} // namespace Velkaro
