#include "WatchLog.h"

#include <string>

namespace Velkaro {

std::string LogHeader(const std::vector<std::string>& captions) {
    std::string header(LogFormat::TimeCaption);
    for (const std::string& caption : captions) {
        header += LogFormat::Separator;
        header += caption;
    }
    header += LogFormat::LineEnd;
    return header;
}

std::string WatchLogHeader() {
    std::string header = LogFormat::WatchHeader();
    header += LogFormat::LineEnd;
    return header;
}

std::string LogLine(std::string_view time, std::string_view name, std::int32_t id,
                    const ProcessSample* sample) {
    std::string line;
    line.reserve(160);
    line += time;
    line += LogFormat::Separator;
    line += name;
    for (const FigureSpec& figure : Figures) {
        line += LogFormat::Separator;
        if (figure.kind == FigureKind::Identifier)
            line += ToText(id);
        else if (sample != nullptr)
            line += FigureText(*sample, figure);
        else
            line += GoneText;
    }
    line += LogFormat::LineEnd;
    return line;
}

std::string LogErrorText(std::string_view path) {
    std::string text = "CSV出力エラー:";
    text += path;
    return text;
}

} // namespace Velkaro
