#include "OpenMetrics.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Velkaro::Report {

namespace {

// Appends the UTF-8 character at text's start, or U+FFFD for a byte that does
// not begin one; returns the bytes taken.
std::size_t AppendUtf8Char(std::string& out, std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
        out += static_cast<char>(lead);
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    }
    bool valid = length != 0 && text.size() >= length;
    for (std::size_t i = 1; valid && i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) valid = false;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if (valid && ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
                  (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF))
        valid = false;
    if (!valid) {
        out += "\xEF\xBF\xBD";
        return 1;
    }
    out.append(text.substr(0, length));
    return length;
}

} // namespace

// The table's texts are literals, so NUL-terminated.
const char* MetricName(Figure figure) {
    return SpecOf(figure).metric.data();
}
const char* MetricHelp(Figure figure) {
    return SpecOf(figure).metricHelp.data();
}
const char* FigureKey(Figure figure) {
    return SpecOf(figure).metricKey.data();
}
const char* RateUnit(Figure figure) {
    return IsMemory(figure) ? "bytes_per_second" : "per_second";
}

const char* ContentType(ExpositionFormat format) {
    return format == ExpositionFormat::OpenMetrics
               ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
               : "text/plain; version=0.0.4; charset=utf-8";
}

ExpositionFormat FormatOfAccept(std::string_view accept) {
    return accept.find("application/openmetrics-text") != std::string_view::npos
               ? ExpositionFormat::OpenMetrics
               : ExpositionFormat::Text;
}

std::string EscapeLabelValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    while (!value.empty()) {
        const char c = value.front();
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            value.remove_prefix(AppendUtf8Char(out, value));
            continue;
        }
        value.remove_prefix(1);
    }
    return out;
}

std::string ValueText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char text[64];
    if (value == std::trunc(value) && std::fabs(value) <= 9007199254740992.0) {
        const auto [end, error] =
            std::to_chars(text, text + sizeof text, static_cast<long long>(value));
        return error == std::errc() ? std::string(text, end) : "NaN";
    }
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : "NaN";
}

Exposition::Exposition(ExpositionFormat format) : format_(format) {}

void Exposition::Family(std::string_view name, std::string_view type, std::string_view help) {
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    // HELP text escapes backslash and line feed in both formats.
    for (const char c : help) {
        if (c == '\\')
            text_ += "\\\\";
        else if (c == '\n')
            text_ += "\\n";
        else
            text_ += c;
    }
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += ' ';
    text_ += format_ == ExpositionFormat::Text && type == "stateset" ? "gauge" : type;
    text_ += '\n';
}

void Exposition::Sample(std::string_view name, const Labels& labels, double value,
                        std::optional<double> time) {
    text_ += name;
    if (!labels.empty()) {
        text_ += '{';
        bool first = true;
        for (const auto& [label, labelValue] : labels) {
            if (!first) text_ += ',';
            first = false;
            text_ += label;
            text_ += "=\"";
            text_ += EscapeLabelValue(labelValue);
            text_ += '"';
        }
        text_ += '}';
    }
    text_ += ' ';
    text_ += ValueText(value);
    if (time) {
        text_ += ' ';
        if (format_ == ExpositionFormat::OpenMetrics) {
            text_ += ValueText(*time);
        } else {
            text_ += ValueText(std::round(*time * 1000));
        }
    }
    text_ += '\n';
}

void Exposition::States(std::string_view name, const Labels& labels,
                        const std::vector<std::string_view>& states, std::size_t holds,
                        std::optional<double> time) {
    for (std::size_t i = 0; i < states.size(); ++i) {
        Labels withState = labels;
        withState.emplace_back(std::string(name), std::string(states[i]));
        Sample(name, withState, i == holds ? 1 : 0, time);
    }
}

std::string Exposition::Finish() {
    if (format_ == ExpositionFormat::OpenMetrics) text_ += "# EOF\n";
    return std::move(text_);
}

std::string OpenMetricsOfLogs(const LogSet& logs) {
    if (logs.timesFromOrder) return {};
    Exposition out(ExpositionFormat::OpenMetrics);
    for (const Figure figure : AllFigures) {
        out.Family(MetricName(figure), "gauge", MetricHelp(figure));
        for (const ProcessLog& process : logs.processes) {
            const Labels labels{{"name", process.name}, {"id", process.id}};
            for (const Sample& sample : process.samples) {
                if (sample.IsGap()) continue;
                out.Sample(MetricName(figure), labels, sample.Value(figure), sample.time);
            }
        }
    }
    return out.Finish();
}

std::string WriteOpenMetricsFile(const std::string& path, const LogSet& logs,
                                 const std::vector<std::string>& logPaths) {
    for (const std::string& log : logPaths) {
        std::error_code error;
        if (log != "-" && std::filesystem::equivalent(path, log, error) && !error)
            return "will not write " + path + " over the log " + log;
    }
    if (logs.timesFromOrder)
        return "the logs' time stamps cannot be read, and OpenMetrics needs real times (try "
               "--locale or --zone)";
    const std::string text = OpenMetricsOfLogs(logs);
    // A file of our own beside the target, renamed over it once whole.
    std::string temporary = path + ".XXXXXX";
#if defined(_WIN32)
    temporary = path + ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "wbx");
#else
    const int fd = ::mkstemp(temporary.data());
    if (fd >= 0) (void)::fchmod(fd, 0644);
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (file == nullptr && fd >= 0) ::close(fd);
#endif
    if (file == nullptr) return std::strerror(errno);
    int error = 0;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) error = errno ? errno : EIO;
    if (std::fclose(file) != 0 && error == 0) error = errno ? errno : EIO;
    std::error_code renamed;
    if (error == 0) std::filesystem::rename(temporary, path, renamed);
    if (error != 0 || renamed) {
        std::remove(temporary.c_str());
        return error != 0 ? std::strerror(error) : renamed.message();
    }
    return {};
}

} // namespace Velkaro::Report
