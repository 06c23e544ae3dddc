/*
 * Turns the bytes of HTTP/1.x requests into checked fields and answers into head text, working on
 * memory alone: no socket is touched and nothing is kept between calls. ParseHead takes the bytes
 * gathered so far, cuts them into lines and passes each part through the small predicates above
 * it, then through HostHolds, PathOf and Unescape, before it fills in a Head. On the way out
 * TakesGzip tells whether the body may be packed, Gzip packs it, and AnswerHead writes the lines
 * that go before it. BasicCredentials and MakesRoom stand apart from that path: one decodes a
 * login, the other picks the connection to give up.
 */
#include "Http.h"

#include <zlib.h>

#include <algorithm>

namespace Velkaro::Exporter {

namespace {

// RFC 9110's tchar: what a method and a header's name are made of.
bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
    // The test for empty is needed because all_of holds on an empty range; without it a header
    // line that starts with its colon would pass as having a name.
    return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// ASCII letters only, whatever the locale, so protocol words compare the same on every machine.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameNoCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal takes no end for b and would
    // read past a shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

// The result is a view into the same bytes, so it lives no longer than they do.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Whether a comma-separated list holds the token, in any letter case.
bool HasToken(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        const auto comma = std::min(list.find(','), list.size());
        if (SameNoCase(Trim(list.substr(0, comma)), token)) return true;
        // After the last element comma equals the size, so the step is capped there: removing more
        // than a view holds is undefined.
        list.remove_prefix(std::min(comma + 1, list.size()));
    }
    return false;
}

// A header's value holds no control character but the tab (CR, LF and NUL
// among them).
bool IsFieldValue(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters; as unsigned they are let through.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
}

// The request target: visible characters only.
bool IsTarget(std::string_view target) {
    return !target.empty() && std::none_of(target.begin(), target.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
    });
}

// The path with each %XX written as its byte, as the Linux server reads it;
// a % without two hex digits after it stays as it is.
std::string Unescape(std::string_view path) {
    const auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // The bound i + 2 < size lets an escape end the path: in "%41" i is 0 and 2 < 3, so it
        // becomes "A".
        if (path[i] == '%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 &&
            hex(path[i + 2]) >= 0) {
            out += static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2]));
            // Steps over both digits, so what was decoded is not read again: "%2541" gives "%41",
            // not "A".
            i += 2;
        } else {
            out += path[i];
        }
    }
    return out;
}

// RFC 3986's unreserved characters and sub-delimiters: what a host's name is
// made of, beside %XX.
bool IsHostChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// RFC 9110's Host: uri-host [ ":" port ], where uri-host is an IP literal in
// brackets, an IPv4 address or a registered name (empty too).
bool IsHostValue(std::string_view value) {
    std::string_view port;
    if (!value.empty() && value.front() == '[') {
        const auto close = value.find(']');
        // No closing bracket, or nothing between the two ("[]", where close is 1), is no address.
        if (close == std::string_view::npos || close == 1) return false;
        const std::string_view literal = value.substr(1, close - 1);
        // Only the characters are checked, not whether they form an address. "[::1]:9100" has
        // close at 4, so literal is "::1" and port is ":9100".
        if (!std::all_of(literal.begin(), literal.end(),
                         [](char c) { return IsHostChar(c) || c == ':'; }))
            return false;
        port = value.substr(close + 1);
    } else {
        // The first colon ends the name, so an IPv6 address without brackets fails: "::1" gives an
        // empty name and the port "::1", whose second colon is no digit.
        const auto colon = std::min(value.find(':'), value.size());
        const std::string_view name = value.substr(0, colon);
        port = value.substr(colon);
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (name[i] == '%') {
                if (i + 2 >= name.size() || !IsHex(name[i + 1]) || !IsHex(name[i + 2]))
                    return false;
                i += 2;
            } else if (!IsHostChar(name[i])) {
                return false;
            }
        }
    }
    if (port.empty()) return true;
    // port still starts with its colon here. The colon alone passes, as all_of holds on no digits;
    // text right after a closing bracket, as in "[::1]x", does not.
    return port.front() == ':' &&
           std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A header given twice is one list.
void Join(std::string& list, std::string_view value) {
    // Testing the list rather than counting calls means an empty first value leaves no stray
    // separator in front.
    if (!list.empty()) list += ", ";
    list += value;
}

// A status not listed still gives a valid status line, with "Unknown" as its phrase; one newly
// used by a server needs its case here.
const char* Reason(unsigned status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Unknown";
    }
}

} // namespace

// One pass keeps the index of the largest share seen so far. The comparison is strict, so between
// equal shares the lower index stays.
std::optional<std::size_t> MakesRoom(const std::vector<HeldState>& held,
                                     std::chrono::steady_clock::time_point now,
                                     const ServerBounds& bounds) {
    using std::chrono::milliseconds;
    const auto used = [&](const HeldState& each) {
        return std::chrono::duration_cast<milliseconds>(now - each.since).count();
    };
    const auto bound = [&](const HeldState& each) {
        return std::chrono::duration_cast<milliseconds>(each.answering ? bounds.answer
                                                                       : bounds.request)
            .count();
    };
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < held.size(); ++i) {
        // used(a) / bound(a) > used(b) / bound(b), in whole numbers.
        if (!first || used(held[i]) * bound(held[*first]) > used(held[*first]) * bound(held[i]))
            first = i;
    }
    return first;
}

std::optional<Credentials> BasicCredentials(std::string_view authorization) {
    authorization = Trim(authorization);
    const auto space = std::min(authorization.find(' '), authorization.size());
    if (!SameNoCase(authorization.substr(0, space), "Basic")) return std::nullopt;
    std::string_view encoded = Trim(authorization.substr(space));
    // Padding carries no data and is optional here: the length check below works on what is left
    // without it.
    while (!encoded.empty() && encoded.back() == '=')
        encoded.remove_suffix(1);
    const auto sextet = [](char c) {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // Four characters make three bytes; a lone last character is not base64.
    if (encoded.size() % 4 == 1) return std::nullopt;
    std::string decoded;
    unsigned bits = 0;
    int count = 0;
    for (const char c : encoded) {
        const int value = sextet(c);
        if (value < 0) return std::nullopt;
        // Six bits enter at the bottom and a byte leaves from the top once eight are waiting.
        // "YTpi" is 24, 19, 41, 34: after 19 there are 12 bits, giving 'a' and leaving 4; 41 makes
        // 10, giving ':' and leaving 2; 34 makes 8, giving 'b'. Bits already written out stay in
        // the variable and shift off its top, which unsigned arithmetic allows; the mask hides
        // them.
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            decoded += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    // The first colon splits, so a password may hold colons while a user cannot: "a:b:c" is user
    // "a" with password "b:c".
    const auto colon = decoded.find(':');
    if (colon == std::string::npos) return std::nullopt;
    return Credentials{decoded.substr(0, colon), decoded.substr(colon + 1)};
}

bool HostHolds(bool http10, const std::vector<std::string_view>& hosts) {
    // HTTP/1.0 may leave Host out, but one that it does send is held to the same rules as for
    // HTTP/1.1.
    if (hosts.empty()) return http10;
    return hosts.size() == 1 && IsHostValue(hosts.front());
}

std::string_view PathOf(std::string_view target) {
    const auto scheme = target.find("://");
    if (scheme != std::string_view::npos && (SameNoCase(target.substr(0, scheme), "http") ||
                                             SameNoCase(target.substr(0, scheme), "https"))) {
        target.remove_prefix(scheme + 3);
        target.remove_prefix(std::min(target.find_first_of("/?"), target.size()));
        const std::string_view path = target.substr(0, target.find('?'));
        return path.empty() ? "/" : path;
    }
    return target.substr(0, target.find('?'));
}

bool TakesGzip(std::string_view accepted) {
    // Codings and the name of their weight are in any letter case; white
    // space around them is spaces or tabs.
    while (!accepted.empty()) {
        const auto comma = std::min(accepted.find(','), accepted.size());
        std::string_view item = accepted.substr(0, comma);
        accepted.remove_prefix(std::min(comma + 1, accepted.size()));
        const auto semicolon = std::min(item.find(';'), item.size());
        const std::string_view coding = Trim(item.substr(0, semicolon));
        // The first gzip or x-gzip element decides and later ones are not looked at. A "*" is not
        // taken as gzip, so such a client gets the body unpacked.
        if (!SameNoCase(coding, "gzip") && !SameNoCase(coding, "x-gzip")) continue;
        item.remove_prefix(semicolon);
        while (!item.empty()) {
            // item starts with a semicolon on each turn, or is empty and ends the loop. Removing
            // that one character is also what guarantees progress on empty parameters such as
            // ";;".
            item.remove_prefix(1); // the ';'
            const auto next = std::min(item.find(';'), item.size());
            const std::string_view parameter = Trim(item.substr(0, next));
            item.remove_prefix(next);
            if (parameter.size() < 2 || Lower(parameter[0]) != 'q' || parameter[1] != '=') continue;
            const std::string_view value = parameter.substr(2);
            // A weight is zero when it starts with 0 and holds nothing but zeros and dots: "0" and
            // "0.000" refuse gzip, while "0.5" has a 5 and takes it.
            return !(value.rfind("0", 0) == 0 &&
                     value.find_first_not_of("0.") == std::string_view::npos);
        }
        return true;
    }
    return false;
}

std::optional<std::string> Gzip(const std::string& body) {
    z_stream stream{};
    // In zlib 15 is the largest window, and adding 16 asks for gzip's header and trailer in place
    // of zlib's own.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    // deflateBound gives the worst case for this stream's settings, so a single deflate call with
    // Z_FINISH has room to end; it must come after deflateInit2, whose settings it reads.
    std::string out(deflateBound(&stream, body.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // Runs before the result is looked at, so zlib's memory is released on failure too.
    deflateEnd(&stream);
    if (result != Z_STREAM_END) return std::nullopt;
    return out;
}

// Reads from the first byte on each call, so a caller with a Partial head calls again with the old
// bytes and the new ones together. Method, path and the Whole state are set only after the last
// check, so a refused head never carries a method or path.
Head ParseHead(std::string_view bytes, std::size_t maxBytes, std::size_t maxLines) {
    Head head;
    const auto refuse = [&head](unsigned status) {
        head.state = Head::State::Refused;
        head.status = status;
        return head;
    };
    std::size_t at = 0;
    // The next whole line from at, without its line end; false when it has
    // not all come.
    const auto nextLine = [&](std::string_view& line) {
        const auto lf = bytes.find('\n', at);
        if (lf == std::string_view::npos) return false;
        // The test lf > at keeps the look back inside this line; for an LF at offset 0 it would
        // otherwise read before the buffer.
        const std::size_t end = lf > at && bytes[lf - 1] == '\r' ? lf - 1 : lf;
        line = bytes.substr(at, end - at);
        at = lf + 1;
        return true;
    };

    std::string_view line;
    do {
        // Without a line end the head stays Partial only while the bytes are within the bound;
        // past it no further wait could help. Skipped empty lines count too, so a stream of them
        // ends in 414.
        if (!nextLine(line)) return bytes.size() > maxBytes ? refuse(414) : head;
        if (at > maxBytes) return refuse(414);
    } while (line.empty());

    // METHOD SP TARGET SP HTTP/x.y
    const auto first = line.find(' '), last = line.rfind(' ');
    // Fewer than two spaces means a part is missing. In "GET /metrics HTTP/1.1" first is 3 and
    // last is 12, so the target is the 8 characters from 4; further spaces would fall inside the
    // target, where IsTarget refuses them.
    if (first == std::string_view::npos || first == last) return refuse(400);
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, last - first - 1);
    const std::string_view version = line.substr(last + 1);
    if (!IsToken(method) || !IsTarget(target)) return refuse(400);
    // The form is checked before the number, so "HTTP/2.0" is told 505 while something that is not
    // a version at all gets 400. The name is matched in capitals only.
    const bool httpForm = version.size() == 8 && version.substr(0, 5) == "HTTP/" &&
                          version[5] >= '0' && version[5] <= '9' && version[6] == '.' &&
                          version[7] >= '0' && version[7] <= '9';
    if (!httpForm) return refuse(400);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return refuse(505);
    const bool http11 = version == "HTTP/1.1";
    bool close = false, keepAlive = false;
    std::vector<std::string_view> hosts;

    for (;;) {
        if (!nextLine(line)) return bytes.size() > maxBytes ? refuse(431) : head;
        // A line can be complete and still end past the bound when many bytes came at once, so the
        // offset is checked as well as the buffer's size.
        if (at > maxBytes) return refuse(431);
        if (line.empty()) break;
        if (++head.headers > maxLines) return refuse(431);
        // A line folded onto the one before, a name with space before its
        // colon, or a control character in a value: never sent by a client
        // that means well, and read otherwise by a proxy in front.
        const auto colon = line.find(':');
        // A folded line starts with a space or tab, which no token holds, so it fails here even
        // when it has a colon further on.
        if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return refuse(400);
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = Trim(line.substr(colon + 1));
        if (!IsFieldValue(value)) return refuse(400);
        if (SameNoCase(name, "Content-Length")) {
            // Once set it stays set, so a later "Content-Length: 0" cannot hide an earlier length.
            // Any spelling other than a bare "0" counts as a body.
            head.hasBody = head.hasBody || value != "0";
        } else if (SameNoCase(name, "Transfer-Encoding")) {
            head.hasBody = true;
        } else if (SameNoCase(name, "Connection")) {
            // Both flags gather over all Connection lines and are weighed only at the end, so the
            // order of the lines does not matter.
            close = close || HasToken(value, "close");
            keepAlive = keepAlive || HasToken(value, "keep-alive");
        } else if (SameNoCase(name, "Host")) {
            // Kept as a list, not as the last value, so that HostHolds can refuse a request that
            // names two hosts.
            hosts.push_back(value);
        } else if (SameNoCase(name, "Accept")) {
            Join(head.accept, value);
        } else if (SameNoCase(name, "Accept-Encoding")) {
            Join(head.acceptEncoding, value);
        }
    }
    if (!HostHolds(!http11, hosts)) return refuse(400);
    head.state = Head::State::Whole;
    // Counts from the start of bytes, skipped empty lines included, so it is the offset of the
    // first byte after the head.
    head.length = at;
    head.method = method;
    // The query is cut off before unescaping, so an escaped question mark stays part of the path:
    // "/a%3Fb?c" gives "/a?b".
    head.path = Unescape(PathOf(target));
    // "close" wins over "keep-alive" when both are sent.
    head.keepAlive = !close && (http11 || keepAlive);
    head.http10 = !http11;
    return head;
}

std::string AnswerHead(const Answer& answer, std::size_t bodyBytes, bool gzipped, bool close) {
    std::string head =
        "HTTP/1.1 " + std::to_string(answer.status) + " " + Reason(answer.status) + "\r\n";
    if (!answer.contentType.empty()) head += "Content-Type: " + answer.contentType + "\r\n";
    head += "Content-Length: " + std::to_string(bodyBytes) + "\r\n";
    if (gzipped) head += "Content-Encoding: gzip\r\n";
    // Sent whether or not this body is packed, because a cache must learn from either form that
    // the answer depends on that request header.
    if (answer.status == 200) head += "Vary: Accept-Encoding\r\n";
    for (const auto& [name, value] : answer.headers)
        head += name + ": " + value + "\r\n";
    if (close) head += "Connection: close\r\n";
    return head + "\r\n";
}

} // namespace Velkaro::Exporter
