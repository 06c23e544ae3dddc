// What every parser of process files must do with any input whatever: give a
// value or a failure of the Other kind, and names that are safe and findable.
// Each check stops the program on a violation, so the fuzzer reports it; the
// replay test runs the same checks over the seed corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Velkaro::Fuzz {

void CheckStat(std::string_view input);
void CheckStatus(std::string_view input);
// The input is comm, a newline, then the raw content of cmdline.
void CheckName(std::string_view input);

} // namespace Velkaro::Fuzz
