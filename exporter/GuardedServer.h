// The exporter's HTTP server, on libmicrohttpd: one thread waits on every
// connection at once, so a slow or silent client costs a socket and a little
// memory, never a worker, and a scrape is answered whatever others do. Its
// bounds on top of the library's:
// - a request has a fixed time in all to arrive (not per read), and an
//   answer a fixed time to be taken; a connection that overstays is shut;
// - at most a fixed number of connections are held; near that bound, the
//   oldest one that is not being answered is shut to make room, so newcomers
//   (a scrape) get in and idle or trickling ones go first;
// - answers not yet taken are held up to a bound in all; past it the oldest
//   are dropped;
// - a peer other than this machine holds at most a few connections. Loopback has
//   no such bound: every local user shares its address, and one of them
//   must not lock out the others' scrapes; the bounds above hold it.
// With a web configuration, TLS (GnuTLS, through the library) and basic
// authentication, which can be replaced while serving.
#pragma once

#include "WebConfig.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Velkaro::Exporter {

struct ServerBounds {
    std::size_t connections = 512;              // held at once (lowered to what descriptors allow)
    std::size_t perRemoteAddress = 16;          // from one address other than loopback
    std::size_t makeRoomAt = 16;                // connections short of the bound when the oldest go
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

class GuardedServer {
public:
    // A server for listener (taken over), not serving yet.
    GuardedServer(int listener, Responder respond, ServerBounds bounds = {});
    ~GuardedServer();
    GuardedServer(const GuardedServer&) = delete;
    GuardedServer& operator=(const GuardedServer&) = delete;

    // Serves with this web configuration from now on (an empty one: plain
    // HTTP, no login); false, with why(), when it cannot, and the previous
    // one goes on serving.
    bool Serve(const WebConfig& config);

    bool ok() const;
    const std::string& why() const;
    // The connections held now (for tests and the curious).
    std::size_t held() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Raises the soft limit on open descriptors to the hard one; the limit after.
std::size_t RaiseDescriptorLimit();

} // namespace Velkaro::Exporter
