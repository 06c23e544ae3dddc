// What the exporter's HTTP servers and its routing share, on every system:
// the request as the routing sees it and the answer it gives, the bounds a
// server holds a client to, gzip, and the reading of a request's head and
// the writing of an answer's for the servers that speak HTTP themselves.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Velkaro::Exporter {

struct ServerBounds {
    std::size_t connections = 512;     // held at once (lowered to what descriptors allow)
    std::size_t perRemoteAddress = 16; // from one address other than loopback
    // Short of the bound by this many, each newcomer shuts one (MakesRoom):
    // room for those that come in before the ones shut have left.
    std::size_t makeRoomAt = 16;
    std::chrono::seconds silence{5};            // without a byte, reading or writing
    std::chrono::seconds request{10};           // to send one whole request's head
    std::chrono::seconds answer{60};            // to take one whole answer
    std::size_t requestBytes = 16 * 1024;       // a request's head (a scrape has no body)
    std::size_t answerBytes = 64 * 1024 * 1024; // answers held at once, not yet taken
    std::size_t headerCount = 64;
    std::size_t loginChecksPerSecond = 4; // bcrypt checks of passwords not known
    // Logins not let in from one address (all of loopback counting as one)
    // within loginWindow before that address gets 429 whatever it sends:
    // a scraper with the right password never fails, and past the bound a
    // guesser learns nothing more, not even from a right guess.
    std::size_t loginFailuresPerAddress = 8;
    std::chrono::seconds loginWindow{10};
};

// What the choice of the connection that makes room for a newcomer knows of
// each one held.
struct HeldState {
    bool answering = false;                      // a whole request came; its answer is under way
    std::chrono::steady_clock::time_point since; // of the request, or of the answer, under way
};

// Which of the connections held (the newcomer not among them) is shut at now
// when, near the bound, one must make room, so that a newcomer (a scrape)
// gets in at once whatever the others do; none when none is held. The one
// that has used the largest share of its own time goes (of bounds.request
// while its request comes or it waits for the next, of bounds.answer while
// it is answered): it would be shut soonest anyway, so shutting it now costs
// least. A newcomer has used none of its time and goes last; a scrape asks
// and takes its answer in moments, so clients that trickle a request or take
// an answer slowly go before it however many they are, and of those the one
// that has held its place longest, for its bound, goes first and must ask
// again behind the others.
std::optional<std::size_t> MakesRoom(const std::vector<HeldState>& held,
                                     std::chrono::steady_clock::time_point now,
                                     const ServerBounds& bounds);

// A request as the routing sees it.
struct Request {
    std::string_view method, path;
    std::size_t headers = 0; // header lines
    bool hasBody = false;    // a length other than 0, or a transfer coding
    std::string_view accept;
};

struct Answer {
    unsigned status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool close = false; // the connection ends after it
};

using Responder = std::function<Answer(const Request&)>;

// The path a request's target names, without its query: an absolute
// target's (http://host:port/path, as a client sends to a proxy) is what
// follows its host, "/" when nothing does.
std::string_view PathOf(std::string_view target);

// Whether the client takes gzip: "gzip" among the codings of its
// Accept-Encoding, not with q=0.
bool TakesGzip(std::string_view accepted);

// The body in gzip's format; none when zlib fails.
std::optional<std::string> Gzip(const std::string& body);

// Whether a request's Host lines are as HTTP/1.1 wants them: exactly one for
// HTTP/1.1 (none for HTTP/1.0 is allowed, as that version had none), whose
// value is a host with an optional port, or empty for a target without one.
// Any other request is answered 400.
bool HostHolds(bool http10, const std::vector<std::string_view>& hosts);

// The user and password of an Authorization header of the Basic scheme,
// whose name is read in any letter case as every scheme's is: "basic",
// "Basic" and "BASIC" alike, one or more spaces, then the base64 of
// user:password. None for another scheme, or credentials that do not decode
// or hold no colon.
struct Credentials {
    std::string user, password;
};
std::optional<Credentials> BasicCredentials(std::string_view authorization);

// A request's head as far as it has come. Whole once its blank line is in;
// Refused when the bytes can never be a request this server takes, with the
// status that says why (400 not HTTP or its Host lines wrong, 414 a request
// line past the bound, 431 a head past its bytes or lines, 505 another HTTP
// version). Empty lines
// before the request line are skipped, and a line may end in LF alone.
struct Head {
    enum class State { Partial, Whole, Refused };
    State state = State::Partial;
    unsigned status = 0;    // of a refusal
    std::size_t length = 0; // bytes of the whole head, its blank line included
    std::string method;
    std::string path; // the target without its query, %XX unescaped
    std::size_t headers = 0;
    bool hasBody = false;
    bool keepAlive = false; // HTTP/1.1 unless "Connection: close"; 1.0 with "keep-alive"
    bool http10 = false;    // HTTP/1.0: kept alive, its answer says so
    std::string accept, acceptEncoding;
};

// maxBytes: of the whole head; maxLines: of its header lines.
Head ParseHead(std::string_view bytes, std::size_t maxBytes, std::size_t maxLines);

// The status line and header lines of an answer whose body has bodyBytes
// bytes, ending in the blank line; gzipped: the body is in gzip, close: the
// connection ends after it.
std::string AnswerHead(const Answer& answer, std::size_t bodyBytes, bool gzipped, bool close);

} // namespace Velkaro::Exporter
