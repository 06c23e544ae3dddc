// Rules for process names shared by every backend.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Velkaro {

constexpr char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// One character at the start of a UTF-8 text: a valid sequence is its code
// point; a byte that starts none is a character of its own, with valid false
// and code the byte's value.
struct Utf8Char {
    char32_t code = 0;
    std::size_t length = 0; // bytes taken, at least 1 for a text that is not empty
    bool valid = false;
};
Utf8Char DecodeUtf8(std::string_view text);

// Unicode simple case folding: the code point that c and every other case
// form of it fold to (one code point for one, as "ß" stays "ß").
char32_t FoldCase(char32_t c);

// A name's characters, each folded as SameProcessName folds them: two names
// are the same name exactly when their folded forms are equal bytes. A byte
// that is not UTF-8 is kept behind the byte 0xFF, which UTF-8 never holds.
std::string FoldedName(std::string_view name);

// Drops a final ".exe", whatever its letter case; any other extension stays.
std::string DropExeSuffix(std::string name);

// Makes a name safe to write in one CSV field of one line: control characters
// and bytes that are not valid UTF-8 become "?".
std::string SanitizeName(std::string_view name);

// The character that SanitizeName makes of c.
constexpr char32_t ShownChar(const Utf8Char& c) {
    return (!c.valid || c.code < 0x20 || c.code == 0x7F) ? U'?' : c.code;
}

} // namespace Velkaro
