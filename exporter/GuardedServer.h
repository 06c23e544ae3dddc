// The exporter's HTTP server, on libmicrohttpd: one thread waits on every
// connection at once, so a slow or silent client costs a socket and a little
// memory, never a worker, and a scrape is answered whatever others do. Its
// bounds on top of the library's:
// - a request has a fixed time in all to arrive (not per read), and an
//   answer a fixed time to be taken; a connection that overstays is shut;
// - at most a fixed number of connections are held; near that bound the one
//   that has used the largest share of its time (MakesRoom) is shut to make
//   room, so a newcomer (a scrape) always gets in whatever the others do;
// - answers not yet taken are held up to a bound in all; past it the oldest
//   are dropped;
// - a peer other than this machine holds at most a few connections. Loopback has
//   no such bound: every local user shares its address, and one of them
//   must not lock out the others' scrapes; the bounds above hold it.
// With a web configuration, TLS (GnuTLS, through the library) and basic
// authentication, which can be replaced while serving.
#pragma once

#include "Http.h"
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
