#include "Printable.h"

#include <cstdio>

namespace Velkaro {

std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto escape = [&out](unsigned char byte) {
        constexpr char Digits[] = "0123456789abcdef";
        out += "\\x";
        out += Digits[byte >> 4];
        out += Digits[byte & 15];
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7f)
                escape(byte);
            else
                out += static_cast<char>(byte);
            ++i;
            continue;
        }
        // A whole UTF-8 sequence, shortest form, no surrogate, at most
        // U+10FFFF, and not a C1 control (U+0080 to U+009F).
        const std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc2 ? 2 : 0;
        char32_t code = byte & (length == 4 ? 0x07 : length == 3 ? 0x0f : 0x1f);
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xc0) == 0x80;
            code = code << 6 | (next & 0x3f);
        }
        valid = valid && code >= 0xa0 && !(code >= 0xd800 && code <= 0xdfff) && code <= 0x10ffff &&
                (length != 3 || code >= 0x800) && (length != 4 || code >= 0x10000);
        if (!valid) {
            escape(byte);
            ++i;
            continue;
        }
        // Marks that reorder the text around them, break its line or take no
        // room would make a name show as another: they are shown by their
        // number.
        const bool reorders = code == 0x61c || (code >= 0x200b && code <= 0x200f) ||
                              (code >= 0x2028 && code <= 0x202e) ||
                              (code >= 0x2066 && code <= 0x2069) || code == 0xfeff;
        if (reorders) {
            char number[16];
            std::snprintf(number, sizeof number, "\\u%04x", static_cast<unsigned>(code));
            out += number;
            i += length;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

} // namespace Velkaro
