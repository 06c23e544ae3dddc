// The time stamp of a log line: the local date and time as the user's locale
// writes a short date and a long time, wherever that text is safe in a CSV
// field and can be read back; otherwise ISO 8601 local time.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

namespace Velkaro {

enum class TimeStampForm { Locale, Iso };

// strftime formats of the two forms: "12/13/26 22:30:05" in the C locale, and
// "2026-12-13 22:30:05".
constexpr const char* LocaleTimeStampFormat = "%x %X";
constexpr const char* IsoTimeStampFormat = "%Y-%m-%d %H:%M:%S";

// The longest locale time stamp that is written; a longer one is not safe.
constexpr std::size_t MaxTimeStampLength = 128;

// Decides from the current locale by writing a few probe times (both sides of
// noon, days past the 12th, every month and every day of the week): Locale when
// every probe's text is valid UTF-8 without comma or control character, fits,
// tells each probe apart and reads back (strptime with the same format) to the
// very second; otherwise Iso.
TimeStampForm ChooseTimeStampForm();

// when as local time in form; empty only when it has no local time.
std::string TimeStampText(std::time_t when, TimeStampForm form);

// The form of the program's time stamps: chosen by ChooseTimeStampForm at the
// first call, after the program has set its locale, and then kept unchanged.
TimeStampForm ProgramTimeStampForm();

} // namespace Velkaro
