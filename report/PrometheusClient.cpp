// The client of a Prometheus server's HTTP API: cpp-httplib asks, and
// nlohmann-json reads the answer.
#include "PrometheusSource.h"
#include "procinfo/Printable.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace Velkaro::Report {

namespace {

using Json = nlohmann::json;

// The earliest and latest times an answer's points may have: from the epoch
// to the end of the year 3000, the span in which both systems' clock
// functions turn a time into a date (Windows's stop there, and neither takes
// a time before 1970). No process was recorded outside it; a time there is a
// broken or hostile server's.
constexpr double EarliestTime = 0;
constexpr double LatestTime = 32535215999; // 3000-12-31 23:59:59 UTC

// A label's value as Prometheus writes it between quotes (backslash, quote
// and line feed escaped), with any other control character shown by its
// number, so a name never carries a raw control byte into a report.
std::string QuotedLabel(const std::string& value) {
    std::string quoted;
    quoted.reserve(value.size());
    for (const char c : value) {
        if (c == '\\' || c == '"')
            quoted += {'\\', c};
        else if (c == '\n')
            quoted += "\\n";
        else
            quoted += c;
    }
    return Printable(quoted);
}

// Reads a range query's answer as the text goes by, into the set's
// processes: no document is built, so the answer costs its text and the
// samples kept. Each series' points are gathered, put in time order with
// any repeated time dropped, then kept as samples. Beyond MaxSeries series
// nothing more is kept, only counted.
class AnswerReader final : public nlohmann::json_sax<Json> {
public:
    explicit AnswerReader(LogSet& set) : set_(set) {}

    bool isObject = false; // the answer is an object
    std::string status, errorType, error, resultType;
    bool dataIsObject = false, resultIsArray = false;
    std::size_t series = 0;
    std::string fault; // the first series or point that could not be read, why

    bool null() override { return Scalar(); }
    bool boolean(bool) override { return Scalar(); }
    bool number_integer(number_integer_t value) override {
        return Number(static_cast<double>(value));
    }
    bool number_unsigned(number_unsigned_t value) override {
        return Number(static_cast<double>(value));
    }
    bool number_float(number_float_t value, const string_t&) override { return Number(value); }
    bool string(string_t& text) override {
        switch (Where()) {
        case Place::Status:
            status = text;
            break;
        case Place::ErrorType:
            errorType = text;
            break;
        case Place::Error:
            error = text;
            break;
        case Place::ResultType:
            resultType = text;
            break;
        case Place::Label:
            labels_[stack_.back().key] = text;
            break;
        case Place::PointPart:
            if (stack_.back().index == 1) value_ = text;
            Part(stack_.back().index == 1);
            break;
        default:
            return Scalar();
        }
        return true;
    }
    bool binary(binary_t&) override { return Scalar(); }
    bool start_object(std::size_t) override { return Open(false); }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(true); }
    bool end_array() override { return Close(); }
    bool key(string_t& name) override {
        if (beyond_ == 0 && !stack_.empty()) {
            const Place place = stack_.back().place;
            if (place == Place::Root || place == Place::Data || place == Place::Series ||
                place == Place::Metric)
                stack_.back().key = name;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // What a value is, by where it stands in the answer.
    enum class Place {
        Elsewhere,
        Root,
        Status,
        ErrorType,
        Error,
        Data,
        ResultType,
        Result,
        Series,
        Metric,
        Label,
        Values,
        Point,
        PointPart,
    };
    struct Frame {
        Place place = Place::Elsewhere;
        std::string key;       // the last key, in the containers whose keys matter
        std::size_t index = 0; // of the next part, in a point
        bool valid = true;     // a point: its parts so far are a time and a value
    };
    struct Point {
        double time = 0, value = 0;
    };

    Place Where() const {
        if (beyond_ > 0) return Place::Elsewhere;
        if (stack_.empty()) return Place::Root;
        const Frame& parent = stack_.back();
        switch (parent.place) {
        case Place::Root:
            return parent.key == "status"      ? Place::Status
                   : parent.key == "errorType" ? Place::ErrorType
                   : parent.key == "error"     ? Place::Error
                   : parent.key == "data"      ? Place::Data
                                               : Place::Elsewhere;
        case Place::Data:
            return parent.key == "resultType" ? Place::ResultType
                   : parent.key == "result"   ? Place::Result
                                              : Place::Elsewhere;
        case Place::Result:
            return Place::Series;
        case Place::Series:
            return parent.key == "metric"   ? Place::Metric
                   : parent.key == "values" ? Place::Values
                                            : Place::Elsewhere;
        case Place::Metric:
            return Place::Label;
        case Place::Values:
            return Place::Point;
        case Place::Point:
            return Place::PointPart;
        default:
            return Place::Elsewhere;
        }
    }

    void Fault(const char* why) {
        if (fault.empty()) fault = why;
    }

    // A value that is neither a container nor one the answer is read for.
    bool Scalar() {
        switch (Where()) {
        case Place::Status:
            status.clear();
            break;
        case Place::ResultType:
            resultType.clear();
            break;
        case Place::Data:
            dataIsObject = false;
            break;
        case Place::Result:
            resultIsArray = false;
            break;
        case Place::Series:
            ++series;
            if (Keeping()) Fault("the server's answer holds a series of another shape");
            break;
        case Place::Metric:
        case Place::Values:
            if (Keeping()) Fault("the server's answer holds a series of another shape");
            break;
        case Place::Point:
            if (Keeping()) Fault("the server's answer holds a point of another shape");
            break;
        case Place::PointPart:
            Part(false);
            break;
        default:
            break;
        }
        return true;
    }

    bool Number(double number) {
        if (Where() != Place::PointPart) return Scalar();
        if (stack_.back().index == 0) time_ = number;
        Part(stack_.back().index == 0);
        return true;
    }

    // The next part of a point: a time first, then a value, nothing more.
    void Part(bool expected) {
        Frame& point = stack_.back();
        point.valid = point.valid && expected && point.index < 2;
        ++point.index;
    }

    bool Keeping() const { return series <= MaxSeries; }

    bool Open(bool array) {
        const Place place = Where();
        if (beyond_ > 0 || stack_.size() >= 8) {
            ++beyond_;
            return true;
        }
        // The container's place, where its kind is the one expected there.
        Place kept = Place::Elsewhere;
        switch (place) {
        case Place::Root:
            isObject = !array;
            kept = array ? Place::Elsewhere : Place::Root;
            break;
        case Place::Status:
            status.clear();
            break;
        case Place::Data:
            dataIsObject = !array;
            kept = array ? Place::Elsewhere : Place::Data;
            break;
        case Place::Result:
            resultIsArray = array;
            kept = array ? Place::Result : Place::Elsewhere;
            break;
        case Place::Series:
            ++series;
            if (!Keeping()) {
                // Too many to keep: what is kept is let go, the rest counted.
                std::vector<ProcessLog>().swap(set_.processes);
                std::vector<Point>().swap(points_);
                break;
            }
            if (array) {
                Fault("the server's answer holds a series of another shape");
                break;
            }
            kept = Place::Series;
            labels_.clear();
            points_.clear();
            hasMetric_ = hasValues_ = false;
            break;
        case Place::Metric:
            hasMetric_ = !array;
            kept = array ? Place::Elsewhere : Place::Metric;
            break;
        case Place::Values:
            hasValues_ = array;
            kept = array ? Place::Values : Place::Elsewhere;
            break;
        case Place::Point:
            if (!array && Keeping()) Fault("the server's answer holds a point of another shape");
            kept = array ? Place::Point : Place::Elsewhere;
            break;
        case Place::PointPart:
            Part(false);
            break;
        default:
            break;
        }
        stack_.push_back(Frame{kept, {}, 0, true});
        return true;
    }

    bool Close() {
        if (beyond_ > 0) {
            --beyond_;
            return true;
        }
        const Frame frame = std::move(stack_.back());
        stack_.pop_back();
        if (frame.place == Place::Point && Keeping()) EndPoint(frame);
        if (frame.place == Place::Series && Keeping()) EndSeries();
        return true;
    }

    void EndPoint(const Frame& point) {
        if (!point.valid || point.index != 2) {
            Fault("the server's answer holds a point of another shape");
            return;
        }
        if (!(time_ >= EarliestTime && time_ <= LatestTime)) {
            char why[160];
            std::snprintf(why, sizeof why,
                          "the server's answer holds the time %g, which is no time between "
                          "1970 and 3000 in seconds since the epoch",
                          time_);
            Fault(why);
            return;
        }
        ++set_.lines;
        double number = 0;
        const auto [end, error] =
            std::from_chars(value_.data(), value_.data() + value_.size(), number);
        // Figures are whole and not negative; anything else is no figure.
        if (error != std::errc() || end != value_.data() + value_.size() ||
            !std::isfinite(number) || number < 0 || number > 1.8e19) {
            ++set_.malformed;
            return;
        }
        points_.push_back(Point{time_, number});
    }

    void EndSeries() {
        if (!hasMetric_ || !hasValues_) {
            Fault("the server's answer holds a series of another shape");
            return;
        }
        if (!fault.empty()) return; // the answer is refused: nothing more is kept
        ProcessLog process;
        const auto name = labels_.find("__name__");
        std::string labels;
        for (const auto& [label, value] : labels_) {
            if (label == "__name__") continue;
            if (!labels.empty()) labels += ',';
            labels += Printable(label) + "=\"" + QuotedLabel(value) + "\"";
        }
        process.name =
            (name != labels_.end() ? Printable(name->second) : std::string()) + "{" + labels + "}";
        const auto id = labels_.contains("id") ? labels_.find("id") : labels_.find("pid");
        process.id = id != labels_.end() ? Printable(id->second) : "-";
        const Figure figure =
            FigureOfMetric(name != labels_.end() ? name->second : std::string_view());
        // The series gives this figure alone: the others are not zeros.
        process.given.fill(false);
        process.given[static_cast<std::size_t>(figure)] = true;
        // In time order, a time served twice kept once (the first served).
        std::stable_sort(points_.begin(), points_.end(),
                         [](const Point& a, const Point& b) { return a.time < b.time; });
        const auto last =
            std::unique(points_.begin(), points_.end(),
                        [](const Point& a, const Point& b) { return a.time == b.time; });
        set_.malformed += static_cast<std::size_t>(points_.end() - last);
        points_.erase(last, points_.end());
        for (const Point& point : points_) {
            Sample sample;
            sample.time = point.time;
            if (!sample.Set(figure, static_cast<std::uint64_t>(std::llround(point.value)))) {
                ++set_.malformed;
                continue;
            }
            process.samples.push_back(sample);
        }
        points_.clear();
        if (!process.samples.empty()) set_.processes.push_back(std::move(process));
    }

    LogSet& set_;
    std::vector<Frame> stack_; // the containers open, as deep as the answer's shape
    std::size_t beyond_ = 0;   // containers open deeper than that
    // The series being read.
    std::map<std::string, std::string> labels_;
    std::vector<Point> points_;
    bool hasMetric_ = false, hasValues_ = false;
    // The point being read.
    double time_ = 0;
    std::string value_;
};

} // namespace

std::variant<LogSet, ReadError> SeriesOfAnswer(std::string_view text) {
    LogSet set;
    AnswerReader reader(set);
    const bool json = Json::sax_parse(text, &reader, nlohmann::detail::input_format_t::json, true);
    if (reader.series > MaxSeries)
        return ReadError{"the query gives " + std::to_string(reader.series) +
                         " series, more than " + std::to_string(MaxSeries) +
                         ": narrow it with labels"};
    if (!json || !reader.isObject)
        return ReadError{"the server's answer is not JSON: is this a Prometheus server?"};
    if (reader.status == "error")
        return ReadError{"Prometheus refused the query: " + Printable(reader.errorType) + ": " +
                         Printable(reader.error)};
    if (reader.status != "success" || !reader.dataIsObject || reader.resultType != "matrix" ||
        !reader.resultIsArray)
        return ReadError{"the server's answer is not a Prometheus range query's"};
    if (!reader.fault.empty()) return ReadError{reader.fault};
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
    const auto result = client.Get(
        path.c_str(),
        [&](const httplib::Response& response) {
            // An answer of known length takes its room once, not doubling
            // as it comes.
            const std::string length = response.get_header_value("Content-Length");
            std::size_t bytes = 0;
            if (const auto [end, error] =
                    std::from_chars(length.data(), length.data() + length.size(), bytes);
                error == std::errc() && end == length.data() + length.size() && !length.empty()) {
                if (bytes > MaxAnswer) {
                    tooLong = true;
                    return false;
                }
                body.reserve(bytes);
            }
            return true;
        },
        [&](const char* data, std::size_t length) {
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
