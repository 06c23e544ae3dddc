#include "PrometheusSource.h"

#include <charconv>
#include <climits>
#include <cmath>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <unistd.h>
#endif

#ifndef VELKARO_MODULE_FROM_BIN
#define VELKARO_MODULE_FROM_BIN "../lib/velkaro"
#endif

namespace Velkaro::Report {

std::optional<double> ParseDuration(std::string_view text) {
    if (text.empty()) return std::nullopt;
    double plain = 0;
    if (const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), plain);
        error == std::errc() && end == text.data() + text.size())
        return std::isfinite(plain) && plain > 0 ? std::optional<double>(plain) : std::nullopt;
    double total = 0;
    while (!text.empty()) {
        std::uint64_t count = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
        if (error != std::errc() || end == text.data()) return std::nullopt;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        double unit = 0;
        if (text.starts_with("ms")) {
            unit = 0.001;
            text.remove_prefix(2);
        } else if (!text.empty()) {
            switch (text.front()) {
            case 's':
                unit = 1;
                break;
            case 'm':
                unit = 60;
                break;
            case 'h':
                unit = 3600;
                break;
            case 'd':
                unit = 86400;
                break;
            case 'w':
                unit = 7 * 86400;
                break;
            case 'y':
                unit = 365 * 86400;
                break;
            default:
                return std::nullopt;
            }
            text.remove_prefix(1);
        } else {
            return std::nullopt;
        }
        total += static_cast<double>(count) * unit;
    }
    return total > 0 && std::isfinite(total) ? std::optional<double>(total) : std::nullopt;
}

Figure FigureOfMetric(std::string_view metric) {
    const auto has = [&](std::string_view word) {
        return metric.find(word) != std::string_view::npos;
    };
    if (has("thread")) return Figure::Threads;
    if (has("handle") || has("filedesc") || has("_fds") || has("descriptor"))
        return Figure::Handles;
    if (has("resident") || has("working_set") || has("rss")) return Figure::WorkingSet;
    if (has("virtual_memory_peak") || has("virtual_memory_max")) return Figure::PeakVirtualSize;
    if (has("virtual")) return Figure::VirtualSize;
    return Figure::PrivateMemory;
}

std::variant<LogSet, ReadError> ReadPrometheus(const PrometheusQuery& query) {
#if defined(_WIN32)
    (void)query;
    return ReadError{"this build of velkaro-report cannot ask a Prometheus server"};
#else
    // From the program's own folder only, never the library search path.
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0 || path[0] != '/')
        return ReadError{"the program's own folder cannot be told, so " +
                         std::string(PrometheusModuleFile) + " cannot be found"};
    const std::string exe(path, static_cast<std::size_t>(length));
    const std::string folder = exe.substr(0, exe.rfind('/'));
    std::string module;
    for (const std::string& candidate : {folder, folder + "/" + VELKARO_MODULE_FROM_BIN}) {
        if (::access((candidate + "/" + PrometheusModuleFile).c_str(), F_OK) == 0) {
            module = candidate + "/" + PrometheusModuleFile;
            break;
        }
    }
    if (module.empty())
        return ReadError{std::string("asking a Prometheus server needs ") + PrometheusModuleFile +
                         ", which the package velkaro-exporter installs"};
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        return ReadError{error != nullptr ? error : module + " could not be loaded"};
    }
    const auto fetch =
        reinterpret_cast<FetchPrometheusFunction>(::dlsym(handle, PrometheusModuleEntry));
    if (fetch == nullptr) return ReadError{module + " has no entry " + PrometheusModuleEntry};
    LogSet set;
    std::string error;
    if (!fetch(&query, &set, &error)) return ReadError{error};
    return set;
#endif
}

} // namespace Velkaro::Report
