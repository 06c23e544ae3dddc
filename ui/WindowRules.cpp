#include "WindowRules.h"

namespace Velkaro {

std::array<int, ColumnCount> ColumnWidths(int outerWidth) {
    const double w = static_cast<double>(outerWidth) - 4.0;
    std::array<int, ColumnCount> widths{};
    for (int i = 0; i < ColumnCount; ++i) {
        widths[static_cast<std::size_t>(i)] =
            static_cast<int>(w * WatchColumns[static_cast<std::size_t>(i)].ratio);
    }
    return widths;
}

ResizeDecision DecideResize(ResizeMemory memory, int width, int height, int listTop) {
    ResizeDecision decision;
    if (memory.BeforeHeight > 0 && height > memory.BeforeHeight) {
        decision.listHeight = height - memory.ListViewPostY - listTop;
    } else if (memory.BeforeHeight == 0) {
        memory.BeforeWidth = width;
        memory.BeforeHeight = height;
    } else {
        memory.BeforeHeight = height;
    }
    if (memory.BeforeWidth > 0 && width != memory.BeforeWidth)
        decision.restoreWidth = memory.BeforeWidth;
    decision.memory = memory;
    return decision;
}

std::string LogFileName(std::string_view name, std::string_view id) {
    std::string file(name);
    for (char& c : file) {
        if (c == '/') c = '_';
    }
    file += '_';
    file += id;
    file += ".csv";
    return file;
}

std::string LogHeader(const std::vector<std::string>& captions) {
    std::string header = "Time";
    for (const std::string& caption : captions) {
        header += ',';
        header += caption;
    }
    header += '\n';
    return header;
}

std::string LogLine(std::string_view time, const std::array<std::string, ColumnCount>& cells) {
    std::string line(time);
    for (int i = 0; i < StatusColumn; ++i) {
        line += ',';
        line += cells[static_cast<std::size_t>(i)];
    }
    line += '\n';
    return line;
}

std::string LogErrorText(std::string_view path) {
    std::string text = "CSV出力エラー:";
    text += path;
    return text;
}

} // namespace Velkaro
