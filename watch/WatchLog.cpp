#include "WatchLog.h"

#include <string>

namespace Velkaro {

std::string LogFileName(std::string_view name, std::string_view id, int instance) {
    std::string file(name);
    for (char& c : file) {
        if (c == '/') c = '_';
    }
    file += '_';
    file += id;
    if (instance > 1) {
        file += '-';
        file += std::to_string(instance);
    }
    file += ".csv";
    return file;
}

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

std::string LogLine(std::string_view time, const RowCells& cells) {
    std::string line;
    line.reserve(160);
    line += time;
    for (int i = 0; i < StatusColumn; ++i) {
        line += LogFormat::Separator;
        line += cells[static_cast<std::size_t>(i)];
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
