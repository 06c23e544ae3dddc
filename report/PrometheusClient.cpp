// The client of a Prometheus server's HTTP API: cpp-httplib asks, and
// nlohmann-json reads the answer.
#include "PrometheusSource.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace Velkaro::Report {

namespace {

using Json = nlohmann::json;

// The series' labels in Prometheus's own notation: name{label="value",...}.
std::string SeriesName(const Json& metric) {
    std::string name = metric.contains("__name__") && metric["__name__"].is_string()
                           ? metric["__name__"].get<std::string>()
                           : std::string();
    std::string labels;
    for (const auto& [label, value] : metric.items()) {
        if (label == "__name__" || !value.is_string()) continue;
        if (!labels.empty()) labels += ',';
        labels += label + "=\"" + value.get<std::string>() + "\"";
    }
    return name + "{" + labels + "}";
}

// Counts the series of a range query's answer (the elements of
// data.result) as the text goes by, without building it: an answer of a
// million series is refused before it takes the memory and time of one.
class SeriesCounter : public nlohmann::json_sax<Json> {
public:
    std::size_t series = 0;

    bool null() override { return Element(); }
    bool boolean(bool) override { return Element(); }
    bool number_integer(number_integer_t) override { return Element(); }
    bool number_unsigned(number_unsigned_t) override { return Element(); }
    bool number_float(number_float_t, const string_t&) override { return Element(); }
    bool string(string_t&) override { return Element(); }
    bool binary(binary_t&) override { return Element(); }
    bool start_object(std::size_t) override { return Open(); }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(); }
    bool end_array() override { return Close(); }
    bool key(string_t& name) override {
        if (depth_ <= 2) keys_[depth_] = name;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    bool InResult() const { return depth_ == 3 && keys_[1] == "data" && keys_[2] == "result"; }
    bool Element() {
        series += InResult() ? 1 : 0;
        return true;
    }
    bool Open() {
        Element();
        ++depth_;
        if (depth_ <= 2) keys_[depth_].clear();
        return true;
    }
    bool Close() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0; // containers open
    std::string keys_[3];   // the last key at depths 1 and 2
};

} // namespace

std::variant<LogSet, ReadError> SeriesOfAnswer(std::string_view text) {
    SeriesCounter counter;
    Json::sax_parse(text, &counter, nlohmann::detail::input_format_t::json, false);
    if (counter.series > MaxSeries)
        return ReadError{"the query gives " + std::to_string(counter.series) +
                         " series, more than " + std::to_string(MaxSeries) +
                         ": narrow it with labels"};
    const Json answer = Json::parse(text, nullptr, false);
    if (answer.is_discarded() || !answer.is_object())
        return ReadError{"the server's answer is not JSON: is this a Prometheus server?"};
    const std::string status = answer.value("status", "");
    if (status == "error")
        return ReadError{"Prometheus refused the query: " + answer.value("errorType", "") + ": " +
                         answer.value("error", "")};
    const auto data = answer.find("data");
    if (status != "success" || data == answer.end() || !data->is_object() ||
        data->value("resultType", "") != "matrix" || !data->contains("result") ||
        !(*data)["result"].is_array())
        return ReadError{"the server's answer is not a Prometheus range query's"};
    const Json& result = (*data)["result"];
    if (result.size() > MaxSeries)
        return ReadError{"the query gives " + std::to_string(result.size()) +
                         " series, more than " + std::to_string(MaxSeries) +
                         ": narrow it with labels"};
    LogSet set;
    for (const Json& series : result) {
        if (!series.is_object() || !series.contains("metric") || !series.contains("values") ||
            !series["values"].is_array())
            return ReadError{"the server's answer holds a series of another shape"};
        const Json& metric = series["metric"];
        ProcessLog process;
        process.name = SeriesName(metric);
        const Json* id = nullptr;
        for (const char* label : {"id", "pid"}) {
            if (id == nullptr && metric.contains(label) && metric[label].is_string())
                id = &metric[label];
        }
        process.id = id != nullptr ? id->get<std::string>() : "-";
        const Figure figure = FigureOfMetric(metric.value("__name__", ""));
        process.given.fill(false);
        process.given[static_cast<std::size_t>(figure)] = true;
        for (const Json& point : series["values"]) {
            if (!point.is_array() || point.size() != 2 || !point[0].is_number() ||
                !point[1].is_string())
                return ReadError{"the server's answer holds a point of another shape"};
            const std::string value = point[1].get<std::string>();
            double number = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), number);
            ++set.lines;
            // Figures are whole and not negative; anything else is no figure.
            if (error != std::errc() || end != value.data() + value.size() ||
                !std::isfinite(number) || number < 0 || number > 1.8e19) {
                ++set.malformed;
                continue;
            }
            Sample sample;
            sample.time = point[0].get<double>();
            if (!sample.Set(figure, static_cast<std::uint64_t>(std::llround(number)))) {
                ++set.malformed;
                continue;
            }
            process.samples.push_back(sample);
        }
        if (!process.samples.empty()) set.processes.push_back(std::move(process));
    }
    if (set.processes.empty()) return ReadError{"the query gives no series with figures"};
    return set;
}

std::variant<LogSet, ReadError> FetchPrometheus(const PrometheusQuery& query) {
    // The server as scheme://host[:port], and the path it is served under.
    const auto schemeEnd = query.url.find("://");
    if (schemeEnd == std::string::npos || (query.url.compare(0, schemeEnd, "http") != 0 &&
                                           query.url.compare(0, schemeEnd, "https") != 0))
        return ReadError{"--prometheus needs a URL as http://host:9090, not \"" + query.url + "\""};
    const auto pathStart = query.url.find('/', schemeEnd + 3);
    const std::string server = query.url.substr(0, pathStart);
    std::string prefix = pathStart == std::string::npos ? "" : query.url.substr(pathStart);
    while (!prefix.empty() && prefix.back() == '/')
        prefix.pop_back();
    if (server.size() <= schemeEnd + 3) return ReadError{"--prometheus needs a host"};

    using namespace std::chrono;
    const double end = query.end > 0
                           ? query.end
                           : duration<double>(system_clock::now().time_since_epoch()).count();
    const double step = query.step > 0 ? query.step : std::max(1.0, std::ceil(query.range / 1000));
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, "&start=%.3f&end=%.3f&step=%g", end - query.range, end,
                  step);
    const std::string path =
        prefix + "/api/v1/query_range?query=" + httplib::detail::encode_query_param(query.query) +
        numbers;

    httplib::Client client(server);
    if (!client.is_valid()) return ReadError{"cannot use the server " + server};
    client.set_connection_timeout(10, 0);
    client.set_read_timeout(120, 0);
    // An answer is read up to a bound, so a huge one cannot fill memory.
    constexpr std::size_t MaxAnswer = 512u << 20;
    std::string body;
    bool tooLong = false;
    const auto result = client.Get(path.c_str(), [&](const char* data, std::size_t length) {
        if (body.size() + length > MaxAnswer) {
            tooLong = true;
            return false;
        }
        body.append(data, length);
        return true;
    });
    if (tooLong) return ReadError{"the server's answer is larger than 512 MiB: narrow the query"};
    if (!result)
        return ReadError{"cannot reach the Prometheus server at " + server + " (" +
                         httplib::to_string(result.error()) + " error)"};
    // Prometheus answers a bad query with 400 or 422 and its reason as JSON.
    if (result->status != 200) {
        auto answer = SeriesOfAnswer(body);
        if (const auto* error = std::get_if<ReadError>(&answer);
            error != nullptr && error->message.starts_with("Prometheus refused"))
            return *error;
        return ReadError{"the server at " + server + " answered HTTP " +
                         std::to_string(result->status)};
    }
    return SeriesOfAnswer(body);
}

} // namespace Velkaro::Report

extern "C" __attribute__((visibility("default"))) bool
VelkaroFetchPrometheus(const Velkaro::Report::PrometheusQuery* query, Velkaro::Report::LogSet* set,
                       std::string* error) {
    using namespace Velkaro::Report;
    try {
        auto outcome = FetchPrometheus(*query);
        if (auto* failure = std::get_if<ReadError>(&outcome)) {
            *error = failure->message;
            return false;
        }
        *set = std::move(std::get<LogSet>(outcome));
        return true;
    } catch (const std::exception& exception) {
        *error = std::string("reading the server's answer failed: ") + exception.what();
        return false;
    }
}
