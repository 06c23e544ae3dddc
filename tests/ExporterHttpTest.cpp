// The HTTP that the Windows exporter's server speaks itself, as pure
// functions: a request's head read as it comes, the answer's head, gzip.
// Built on every system.
#include "exporter/Http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace Velkaro::Exporter;
using State = Head::State;

// The cases are built around both bounds. The over-long ones size themselves from MaxBytes
// (16384), but the header counts 63 and 65 are written out by hand, so a change to MaxLines means
// changing them too.
constexpr std::size_t MaxBytes = 16 * 1024, MaxLines = 64;

// Gives count header lines with names that differ, such as "X-0: y", each ended by CRLF. The blank
// line that ends a head is left to the caller, so the same text serves for a whole head and for
// one still under way.
std::string Headers(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "X-" + std::to_string(i) + ": y\r\n";
    return lines;
}

// Heads that are whole, and what is read of them.
TEST(ExporterHttp, ReadsWholeHeads) {
    // headers counts header lines, not distinct names: Host, two Accept lines and Accept-Encoding
    // make 4, although the two Accept values are joined into one.
    struct Case {
        const char* what;
        std::string bytes;
        std::string method, path;
        std::size_t headers;
        bool keepAlive, hasBody;
        std::string accept, acceptEncoding;
    };
    // In the case with escapes, %6D and %73 become "m" and "s", the cut "%2" stays as it stands,
    // and the query goes with its own escape: "/%6Detric%73%2?%41" is read as "/metrics%2". The
    // header limit is met exactly by Host and 63 more lines, 64 in all.
    const std::vector<Case> cases{
        {"a scrape", "GET /metrics HTTP/1.1\r\nHost: x\r\nAccept: text/plain\r\n\r\n", "GET",
         "/metrics", 2, true, false, "text/plain", ""},
        {"query left out", "GET /metrics?debug=1 HTTP/1.1\r\nHost: x\r\n\r\n", "GET", "/metrics", 1,
         true, false, "", ""},
        {"an absolute target", "GET http://127.0.0.1:8927/metrics?x=1 HTTP/1.1\r\nHost: x\r\n\r\n",
         "GET", "/metrics", 1, true, false, "", ""},
        {"an absolute target without a path",
         "GET HTTP://[::1]:8927?x=1 HTTP/1.1\r\nHost: [::1]:8927\r\n\r\n", "GET", "/", 1, true,
         false, "", ""},
        {"escapes in the path", "GET /%6Detric%73%2?%41 HTTP/1.1\r\nHost: x\r\n\r\n", "GET",
         "/metrics%2", 1, true, false, "", ""},
        {"empty lines first, bare LF", "\r\n\nGET / HTTP/1.1\nHost: x\n\n", "GET", "/", 1, true,
         false, "", ""},
        {"HTTP/1.0 closes, without Host", "GET / HTTP/1.0\r\n\r\n", "GET", "/", 0, false, false, "",
         ""},
        {"HTTP/1.0 kept alive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", "GET", "/", 1,
         true, false, "", ""},
        {"close among tokens", "GET / HTTP/1.1\r\nHost: x\r\nconnection: TE, Close\r\n\r\n", "GET",
         "/", 2, false, false, "", ""},
        {"length 0 is no body", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "GET",
         "/", 2, true, false, "", ""},
        {"a body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "POST", "/", 2,
         true, true, "", ""},
        {"a transfer coding", "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
         "GET", "/", 2, true, true, "", ""},
        {"headers in any case, given twice, values trimmed",
         "GET / HTTP/1.1\r\nhost: x\r\naccept: a/b\r\nACCEPT:c/d "
         "\r\naccept-encoding:\tgzip\r\n\r\n",
         "GET", "/", 4, true, false, "a/b, c/d", "gzip"},
        {"as many headers as allowed", "GET / HTTP/1.1\r\nHost: x\r\n" + Headers(63) + "\r\n",
         "GET", "/", 64, true, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Head head = ParseHead(c.bytes, MaxBytes, MaxLines);
        // Ends the test at the first head that is not whole, since the fields compared below mean
        // something only for a whole one; the status printed tells why it was refused.
        ASSERT_EQ(head.state, State::Whole) << head.status;
        // The expected version is taken from the bytes themselves, so a new case must not hold the
        // text "HTTP/1.0" anywhere but in its request line.
        EXPECT_EQ(head.http10, c.bytes.find("HTTP/1.0") != std::string::npos);
        EXPECT_EQ(head.method, c.method);
        EXPECT_EQ(head.path, c.path);
        EXPECT_EQ(head.headers, c.headers);
        EXPECT_EQ(head.keepAlive, c.keepAlive);
        EXPECT_EQ(head.hasBody, c.hasBody);
        EXPECT_EQ(head.accept, c.accept);
        EXPECT_EQ(head.acceptEncoding, c.acceptEncoding);
        // length is where the head ends, counted from the first byte, empty lines before the
        // request included. What is left must be nothing, or "hello" in the one case that sends
        // its body. The std::string makes this a comparison of text; two char pointers would be
        // compared by address.
        EXPECT_EQ(c.bytes.substr(head.length), c.what == std::string("a body") ? "hello" : "");
    }
}

// A head that has not all come waits; one that cannot be taken is refused
// with its status, as soon as that is known.
TEST(ExporterHttp, WaitsForPartialHeadsAndRefusesBadOnes) {
    // status is 0 as long as the head is Partial; a refused head has the HTTP status to answer
    // with.
    struct Case {
        const char* what;
        std::string bytes;
        State state;
        unsigned status;
    };
    // The statuses also fix which fault is told first. The 65 headers take only some 600 bytes and
    // have no Host and no blank line after them, yet give 431: the line count refuses them before
    // the head ends. HTTP/2.0 without Host gives 505, not 400. Too many bytes give 414 while the
    // request line is still being read and 431 once it is complete. The binary case gives its
    // length, 7, because its leading NUL would otherwise end the string at once.
    const std::vector<Case> cases{
        {"nothing yet", "", State::Partial, 0},
        {"a line under way", "GET /metr", State::Partial, 0},
        {"no blank line yet", "GET / HTTP/1.1\r\nHost: x\r\n", State::Partial, 0},
        {"CR without its LF", "GET / HTTP/1.1\r\n\r", State::Partial, 0},
        {"no version", "GET /metrics\r\n\r\n", State::Refused, 400},
        {"two spaces", "GET  /metrics HTTP/1.1\r\n\r\n", State::Refused, 400},
        {"binary", std::string("\0\xff\xfe\r\n\r\n", 7), State::Refused, 400},
        {"a method that is no token", "GE(T / HTTP/1.1\r\n\r\n", State::Refused, 400},
        {"a version in small letters", "GET / http/1.1\r\n\r\n", State::Refused, 400},
        {"another version", "GET / HTTP/2.0\r\n\r\n", State::Refused, 505},
        {"a folded line", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", State::Refused, 400},
        {"space before the colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", State::Refused, 400},
        {"no colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", State::Refused, 400},
        {"NUL in a value", std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 27), State::Refused,
         400},
        {"one header too many", "GET / HTTP/1.1\r\n" + Headers(65), State::Refused, 431},
        {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\nAccept: */*\r\n\r\n", State::Refused, 400},
        {"two Host lines", "GET / HTTP/1.0\r\nHost: x\r\nHOST: x\r\n\r\n", State::Refused, 400},
        {"a Host that is no host", "GET / HTTP/1.1\r\nHost: x@y\r\n\r\n", State::Refused, 400},
        {"a request line too long, unfinished", "GET /" + std::string(MaxBytes, 'a'),
         State::Refused, 414},
        {"a request line too long", "GET /" + std::string(MaxBytes, 'a') + " HTTP/1.1\r\n\r\n",
         State::Refused, 414},
        {"a header too long, unfinished", "GET / HTTP/1.1\r\nX: " + std::string(MaxBytes, 'a'),
         State::Refused, 431},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Head head = ParseHead(c.bytes, MaxBytes, MaxLines);
        EXPECT_EQ(head.state, c.state);
        EXPECT_EQ(head.status, c.status);
    }
}

// The bound is on the whole head, its blank line included, to the byte;
// what follows it (the next request) is not part of it.
TEST(ExporterHttp, BoundsTheWholeHeadToTheByte) {
    const std::string start = "GET / HTTP/1.1\r\nHost: x\r\nX: ";
    // The 4 is the CRLF of the last header and the blank line. With the 28 bytes of start, 16352
    // letters fill the head to exactly 16384.
    const std::string fits = start + std::string(MaxBytes - start.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(fits.size(), MaxBytes);
    // The start of a second request takes the input past MaxBytes, so this holds only if the bound
    // is put on the head and not on all the bytes at hand.
    const Head whole = ParseHead(fits + "GET / HTTP/1.1\r\n", MaxBytes, MaxLines);
    EXPECT_EQ(whole.state, State::Whole);
    EXPECT_EQ(whole.length, MaxBytes);
    // One letter more makes 16385 bytes. The request line itself is short, so the status is 431
    // and not 414.
    const std::string over = start + std::string(MaxBytes - start.size() - 3, 'a') + "\r\n\r\n";
    EXPECT_EQ(ParseHead(over, MaxBytes, MaxLines).status, 431u);
}

// One Host line for HTTP/1.1, none or one for HTTP/1.0, its value a host
// (a name, an IPv4 address or an IP literal in brackets) with a port at most.
TEST(ExporterHttp, HostLines) {
    // hosts has one entry for each Host line of the request, so an empty list is a request without
    // the header, while a list with one empty string is a header with no value.
    struct Case {
        std::vector<std::string_view> hosts;
        bool http10, holds;
    };
    // Two lines are refused even when they agree, as with "a" and "a". Escapes must be complete
    // here: "cut%2" is refused, whereas ParseHead leaves such a rest in a path as it stands.
    const std::vector<Case> cases{
        {{"example.org"}, false, true},
        {{"example.org:8927"}, false, true},
        {{"127.0.0.1:8927"}, false, true},
        {{"[::1]:8927"}, false, true},
        {{"my%2Dhost"}, false, true},
        {{""}, false, true},      // a target without a host
        {{"host:"}, false, true}, // an empty port
        {{}, false, false},
        {{}, true, true},
        {{"a", "a"}, false, false},
        {{"a", "b"}, true, false},
        {{"a b"}, false, false},
        {{"a/b"}, true, false},
        {{"user@host"}, false, false},
        {{"host:80x"}, false, false},
        {{"host:80:81"}, false, false},
        {{"[::1"}, false, false},
        {{"[]"}, false, false},
        {{"[::1]x"}, false, false},
        {{"bad%zz"}, false, false},
        {{"cut%2"}, false, false},
    };
    for (const Case& c : cases) {
        // front() on an empty list is undefined, so the case without Host lines gets a word of its
        // own for the message.
        const std::string shown = c.hosts.empty() ? "none" : std::string(c.hosts.front());
        EXPECT_EQ(HostHolds(c.http10, c.hosts), c.holds)
            << shown << " (" << c.hosts.size() << " lines, HTTP/1." << (c.http10 ? 0 : 1) << ")";
    }
}

// Basic credentials whatever the letter case of the scheme's name; other
// schemes and what does not decode give none.
TEST(ExporterHttp, BasicCredentialsInAnyCase) {
    struct Case {
        const char* header;
        const char* user; // nullptr: none
        const char* password;
    };
    // Name and password part at the first colon, so later ones belong to the password: user "u"
    // with password "p:q". Either side may be empty, which is not the same as no credentials at
    // all.
    const std::vector<Case> cases{
        {"Basic cHJvbWV0aGV1czpzZWNyZXQ=", "prometheus", "secret"},
        {"basic cHJvbWV0aGV1czpzZWNyZXQ=", "prometheus", "secret"},
        {"BASIC cHJvbWV0aGV1czpzZWNyZXQ=", "prometheus", "secret"},
        {"bAsIc   cHJvbWV0aGV1czpzZWNyZXQ=", "prometheus", "secret"},
        {"Basic cHJvbWV0aGV1czpzZWNyZXQ", "prometheus", "secret"}, // padding left out
        {"Basic dTpwOnE=", "u", "p:q"},                            // the password holds a colon
        {"Basic OnA=", "", "p"},
        {"Basic dTo=", "u", ""},
        {"Bearer cHJvbWV0aGV1czpzZWNyZXQ=", nullptr, nullptr},
        {"Basicx cHJvbWV0aGV1czpzZWNyZXQ=", nullptr, nullptr},
        {"Basic", nullptr, nullptr},
        {"Basic dXNlcg==", nullptr, nullptr}, // no colon
        {"Basic cHJv*bWV0", nullptr, nullptr},
        {"Basic cHJvb", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const auto got = BasicCredentials(c.header);
        // Where none are expected there is no user or password to compare, and a null pointer must
        // not reach the comparisons below.
        if (c.user == nullptr) {
            EXPECT_FALSE(got) << c.header;
            continue;
        }
        // Stops the test before an empty result is dereferenced.
        ASSERT_TRUE(got) << c.header;
        EXPECT_EQ(got->user, c.user) << c.header;
        EXPECT_EQ(got->password, c.password) << c.header;
    }
}

// Heads are compared as whole strings, so the order of the headers, the reason phrase and the
// closing blank line are fixed too. The gzip answer also carries Vary, which keeps a cache from
// handing packed bytes to a client that did not ask for them. Extra headers such as Allow come
// after the length and before Connection.
TEST(ExporterHttp, WritesAnswerHeads) {
    EXPECT_EQ(AnswerHead({200, "text/plain; version=0.0.4", "", {}, false}, 1234, true, false),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4\r\n"
              "Content-Length: 1234\r\nContent-Encoding: gzip\r\nVary: Accept-Encoding\r\n\r\n");
    EXPECT_EQ(AnswerHead({405, "text/plain", "", {{"Allow", "GET"}}, true}, 9, false, true),
              "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain\r\n"
              "Content-Length: 9\r\nAllow: GET\r\nConnection: close\r\n\r\n");
}

// Near the bound, the connection that has used the largest share of its own
// time (10 s for a request, 60 s for an answer) makes room: a newcomer or a
// scrape under way is the last to go, whatever the others do.
TEST(ExporterHttp, TheConnectionNearestItsBoundMakesRoom) {
    using namespace std::chrono;
    // The expected indexes rest on these default bounds; with other defaults the shares, and so
    // the connection that goes, may change.
    const ServerBounds bounds; // request 10 s, answer 60 s
    // A fixed time instead of the real clock makes each age exact. An hour past the clock's epoch
    // leaves room to subtract the longest age used, 50 s.
    const steady_clock::time_point now{hours(1)};
    // The flag tells a request being awaited (false) from an answer being sent (true), and the
    // time is when that began, so the age is taken off now.
    const auto request = [&](milliseconds age) { return HeldState{false, now - age}; };
    const auto answer = [&](milliseconds age) { return HeldState{true, now - age}; };
    struct Case {
        const char* what;
        std::vector<HeldState> held;
        std::optional<std::size_t> goes;
    };
    // goes is an index into held. A request at 6 of 10 s has used 0.6 of its time and goes before
    // an answer at 30 of 60 s with 0.5, though the answer is older; an answer at 40 s (0.67) goes
    // before a request at 2 s (0.2). On a tie, as when all are new, the first one goes.
    const std::vector<Case> cases{
        {"none held", {}, std::nullopt},
        {"of two requests, the older", {request(2s), request(6s)}, 1},
        {"a slow reader before a newcomer that has not asked yet", {request(1ms), answer(1s)}, 1},
        {"slow readers before a scrape under way, the longest first",
         {answer(20s), answer(10ms), answer(50s), answer(30s)},
         2},
        {"a request at 6 of its 10 s before an answer at 30 of its 60 s",
         {answer(30s), request(6s)},
         1},
        {"an answer at 40 of its 60 s before a request at 2 of its 10 s",
         {request(2s), answer(40s)},
         1},
        {"every one new", {answer(0s), request(0s)}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakesRoom(c.held, now, bounds), c.goes) << c.what;
}

TEST(ExporterHttp, GzipWhereTaken) {
    // A weight of zero refuses the coding however it is written: "q" in either case, with more
    // decimals, with tabs around the semicolon, or after another parameter. An empty header does
    // not take gzip.
    const std::vector<std::pair<const char*, bool>> cases{
        {"gzip", true},
        {"deflate, gzip;q=0.5", true},
        {"x-gzip", true},
        {"gzip;q=0", false},
        {"gzip; q=0.000", false},
        {"identity", false},
        {"", false},
        {"br, gzip", true},
        {"GZIP", true},
        {"Gzip;q=1", true},
        {"gzip;Q=0", false},
        {"gzip\t;\tq=0", false},
        {"gzip;level=1;q=0", false},
    };
    for (const auto& [accepted, takes] : cases)
        EXPECT_EQ(TakesGzip(accepted), takes) << accepted;
    // A run of one letter packs very well, so the size bound of a tenth, 10000 bytes, shows that
    // the body was really compressed and not just wrapped.
    const std::string body(100000, 'x');
    const auto packed = Gzip(body);
    ASSERT_TRUE(packed);
    EXPECT_LT(packed->size(), body.size() / 10);
    // These bytes tell the gzip format from zlib or bare deflate data, which a client told
    // "Content-Encoding: gzip" could not be counted on to read.
    EXPECT_EQ(packed->substr(0, 2), "\x1f\x8b"); // gzip's magic
}

} // namespace
