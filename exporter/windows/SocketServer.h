// The exporter's HTTP server on Windows, on Winsock: one thread waits on
// every connection at once (WSAPoll), so a slow or silent client costs a
// socket and a little memory, never a thread, and a scrape is answered
// whatever others do. It speaks HTTP/1.1 itself (ParseHead, AnswerHead) and
// holds clients to the bounds of ServerBounds as the Linux server does:
// - a request's whole head within its time (not per read), an answer taken
//   within its time, and a connection silent for too long is shut, idle
//   keep-alive ones too;
// - a head past its bytes or lines is refused (414, 431), and never held;
// - at most a fixed number of connections are held; near that bound the one
//   that has used the largest share of its time (MakesRoom) is shut to make
//   room, so a newcomer (a scrape) always gets in whatever the others do;
// - answers not yet taken are held up to a bound in all, past it the oldest
//   go; a peer other than this machine holds at most a few connections.
// Answers are gzipped when the client takes it. No TLS and no login: those
// need libraries this build does not have (see docs/windows.md).
#pragma once

#include "exporter/Http.h"
#include "exporter/Listen.h"

#include <cstddef>
#include <memory>
#include <string>

namespace Velkaro::Exporter {

// Winsock, started for as long as this lives.
class Winsock {
public:
    Winsock();
    ~Winsock();
    Winsock(const Winsock&) = delete;
    Winsock& operator=(const Winsock&) = delete;
    bool ok() const { return error_ == 0; }
    int error() const { return error_; } // why it did not start

private:
    int error_ = 0;
};

class SocketServer {
public:
    // Listens on where and serves at once, from a thread of its own; ok()
    // is false, with why(), when it cannot listen.
    SocketServer(const ListenAddress& where, Responder respond, ServerBounds bounds = {});
    // Stops serving and shuts every connection.
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    bool ok() const;
    // "cannot listen on 127.0.0.1:8927: <the system's reason>"
    const std::string& why() const;
    // The address bound, with its port ("127.0.0.1:8927", "[::]:8927").
    const std::string& address() const;
    // The connections held now.
    std::size_t held() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace Velkaro::Exporter
