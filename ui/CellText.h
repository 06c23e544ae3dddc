// What a cell of the watch list says when the pointer rests on it: its whole
// text, however narrow its column; a size also in binary units; a failed
// write also with the system's own message for the failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Velkaro {

// bytes in the largest binary unit that keeps the figure at 1 or more, with
// one decimal ("91.0 MiB"); below 1024 plain bytes ("512 B"). The decimal
// point is always ".", whatever the locale.
std::string BinarySize(std::uint64_t bytes);

// The tooltip of a cell of this column holding text. systemMessage: for the
// Status cell, the system's message for the failure it reports (empty when
// there is none).
std::string CellToolTip(int column, std::string_view text, std::string_view systemMessage = {});

} // namespace Velkaro
