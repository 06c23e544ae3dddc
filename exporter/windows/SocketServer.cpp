// winsock2.h comes before windows.h, which would else bring the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "SocketServer.h"

#include "Win32.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

namespace Velkaro::Exporter {

Winsock::Winsock() {
    WSADATA data{};
    error_ = ::WSAStartup(MAKEWORD(2, 2), &data);
}

Winsock::~Winsock() {
    if (error_ == 0) ::WSACleanup();
}

namespace {

using Clock = std::chrono::steady_clock;

// Owns a socket; closed when it goes.
class Socket {
public:
    Socket() = default;
    explicit Socket(SOCKET socket) : socket_(socket) {}
    ~Socket() { Reset(); }
    Socket(Socket&& other) noexcept : socket_(std::exchange(other.socket_, INVALID_SOCKET)) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            Reset();
            socket_ = std::exchange(other.socket_, INVALID_SOCKET);
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    bool valid() const { return socket_ != INVALID_SOCKET; }
    SOCKET get() const { return socket_; }
    void Reset() {
        if (valid()) ::closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }

private:
    SOCKET socket_ = INVALID_SOCKET;
};

std::string WinsockReason() {
    return SystemReason(static_cast<DWORD>(::WSAGetLastError()));
}

// The numeric address and port of a socket address.
std::string NumericText(const sockaddr* address, int length) {
    char host[NI_MAXHOST] = {}, port[NI_MAXSERV] = {};
    if (::getnameinfo(address, length, host, sizeof host, port, sizeof port,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    return AddressText(host, std::atoi(port));
}

// The peer's address without its port (an IPv4 address mapped into IPv6 as
// IPv4), and whether it is this machine (127.0.0.0/8, ::1).
struct Peer {
    std::string address;
    bool loopback = false;
};
Peer PeerOf(const sockaddr_storage& storage) {
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return {text, (ntohl(v4.sin_addr.s_addr) >> 24) == 127};
    }
    if (storage.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
        const unsigned char* bytes = v6.sin6_addr.s6_addr;
        static constexpr unsigned char Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        static constexpr unsigned char Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                       0, 0, 0, 0, 0, 0, 0, 1};
        if (std::memcmp(bytes, Mapped, sizeof Mapped) == 0) {
            ::inet_ntop(AF_INET, bytes + 12, text, sizeof text);
            return {text, bytes[12] == 127};
        }
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return {text, std::memcmp(bytes, Loopback, sizeof Loopback) == 0};
    }
    return {};
}

// A socket bound and listening on one address, without blocking; invalid,
// with the error set, when it cannot be.
Socket ListenOn(const sockaddr* address, int length, bool bothFamilies) {
    Socket socket(::WSASocketW(address->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
    if (!socket.valid()) return socket;
    // The port is this exporter's alone: no other program can bind it too
    // and take its scrapes, as SO_REUSEADDR would let it on Windows.
    const BOOL yes = TRUE;
    const DWORD no = 0;
    (void)::setsockopt(socket.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                       reinterpret_cast<const char*>(&yes), sizeof yes);
    if (address->sa_family == AF_INET6 && bothFamilies)
        (void)::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY,
                           reinterpret_cast<const char*>(&no), sizeof no);
    u_long nonBlocking = 1;
    if (::bind(socket.get(), address, length) != 0 || ::listen(socket.get(), SOMAXCONN) != 0 ||
        ::ioctlsocket(socket.get(), FIONBIO, &nonBlocking) != 0) {
        const int error = ::WSAGetLastError();
        socket.Reset();
        ::WSASetLastError(error);
    }
    return socket;
}

struct Listening {
    Socket socket;
    std::string address, why;
};

Listening Bound(Socket socket) {
    sockaddr_storage address{};
    int length = sizeof address;
    ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return {
        std::move(socket), NumericText(reinterpret_cast<const sockaddr*>(&address), length), {}};
}

Listening Listen(const ListenAddress& where) {
    const std::string port = std::to_string(where.port);
    if (where.host.empty()) {
        // Every address: IPv6's with IPv4's mapped onto it, or IPv4's alone
        // where the system has no IPv6.
        sockaddr_in6 any6{};
        any6.sin6_family = AF_INET6;
        any6.sin6_addr = in6addr_any;
        any6.sin6_port = htons(static_cast<u_short>(where.port));
        Socket socket = ListenOn(reinterpret_cast<const sockaddr*>(&any6), sizeof any6, true);
        if (socket.valid()) return Bound(std::move(socket));
        const int error = ::WSAGetLastError();
        if (error != WSAEAFNOSUPPORT && error != WSAEADDRNOTAVAIL)
            return {{}, {}, "cannot listen on [::]:" + port + ": " + WinsockReason()};
        sockaddr_in any4{};
        any4.sin_family = AF_INET;
        any4.sin_addr.s_addr = htonl(INADDR_ANY);
        any4.sin_port = htons(static_cast<u_short>(where.port));
        socket = ListenOn(reinterpret_cast<const sockaddr*>(&any4), sizeof any4, false);
        if (socket.valid()) return Bound(std::move(socket));
        return {{}, {}, "cannot listen on 0.0.0.0:" + port + ": " + WinsockReason()};
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (::getaddrinfo(where.host.c_str(), port.c_str(), &hints, &found) != 0)
        return {{},
                {},
                "cannot listen on " + AddressText(where.host, where.port) + ": " + WinsockReason()};
    std::string why;
    for (const addrinfo* each = found; each != nullptr; each = each->ai_next) {
        Socket socket = ListenOn(each->ai_addr, static_cast<int>(each->ai_addrlen), false);
        if (socket.valid()) {
            ::freeaddrinfo(found);
            return Bound(std::move(socket));
        }
        if (why.empty())
            why = "cannot listen on " +
                  NumericText(each->ai_addr, static_cast<int>(each->ai_addrlen)) + ": " +
                  WinsockReason();
    }
    ::freeaddrinfo(found);
    return {{}, {}, why.empty() ? "cannot listen on " + where.host : why};
}

// One connection, from its accept to its close.
struct Connection {
    Socket socket;
    Peer peer;
    std::string in;          // what came of the request under way
    std::string out;         // the answer being sent
    std::size_t sent = 0;    // of out
    bool answering = false;  // out is being sent
    bool closeAfter = false; // the connection ends once out is sent
    bool draining = false;   // ended on our side; what still comes is dropped
    bool peerDone = false;   // the peer sends no more
    bool queued = false;     // in may hold a request that came with the last one
    Clock::time_point since; // of the request (or answer, or ending) under way
    Clock::time_point heard; // the last byte, either way
};

} // namespace

class SocketServer::Impl {
public:
    Impl(const ListenAddress& where, Responder respond, ServerBounds bounds)
        : respond_(std::move(respond)), bounds_(bounds) {
        Listening listening = Listen(where);
        if (!listening.socket.valid()) {
            why_ = std::move(listening.why);
            return;
        }
        listener_ = std::move(listening.socket);
        address_ = std::move(listening.address);
        thread_ = std::thread([this] { Serve(); });
    }

    ~Impl() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }

    bool ok() const { return listener_.valid(); }
    const std::string& why() const { return why_; }
    const std::string& address() const { return address_; }
    std::size_t held() const { return held_; }

private:
    // Waits on every socket at once, a few times a second at least, to
    // hold the connections to their times and to see a stop.
    void Serve() {
        std::vector<WSAPOLLFD> polled;
        while (!stopping_) {
            polled.clear();
            polled.push_back({listener_.get(), POLLRDNORM, 0});
            for (const Connection& connection : connections_)
                polled.push_back(
                    {connection.socket.get(),
                     static_cast<SHORT>(connection.answering ? POLLWRNORM : POLLRDNORM), 0});
            // A request that came behind another is answered on the next
            // turn, after every other connection has had its own: one that
            // sends many at once and leaves the answers to pile up in the
            // system's buffers waits its turn like the others.
            const bool anyQueued = std::any_of(connections_.begin(), connections_.end(),
                                               [](const Connection& each) { return each.queued; });
            const int ready =
                ::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), anyQueued ? 0 : 250);
            if (ready == SOCKET_ERROR) {
                // Nothing to wait on that works (the system short of
                // memory): tried again in a moment, not in a busy loop.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            const std::size_t before = connections_.size();
            for (std::size_t i = 0; i < before; ++i) {
                const SHORT events = polled[i + 1].revents;
                Connection& connection = connections_[i];
                if (!connection.socket.valid()) continue; // shut meanwhile to make room
                if ((events & POLLNVAL) != 0)
                    connection.socket.Reset();
                else if (connection.answering && (events & (POLLWRNORM | POLLERR | POLLHUP)) != 0)
                    Write(connection);
                else if (!connection.answering && (events & (POLLRDNORM | POLLERR | POLLHUP)) != 0)
                    Read(connection);
            }
            AnswerQueued(before);
            if ((polled[0].revents & POLLRDNORM) != 0) Accept();
            Expire();
            std::erase_if(connections_,
                          [](const Connection& each) { return !each.socket.valid(); });
            held_ = connections_.size();
        }
    }

    // A few of the requests that came behind others, taking the
    // connections in turn from where the last turn stopped: a turn stays
    // short however many clients send many at once, so the connections
    // waiting to be accepted and read are never kept long.
    void AnswerQueued(std::size_t count) {
        std::size_t answered = 0;
        for (std::size_t n = 0; n < count && answered < QueuedPerTurn; ++n) {
            const std::size_t i = (nextQueued_ + n) % count;
            Connection& connection = connections_[i];
            if (!connection.queued || !connection.socket.valid() || connection.answering ||
                connection.draining)
                continue;
            Process(connection);
            ++answered;
            nextQueued_ = i + 1;
        }
    }

    void Accept() {
        // A few at a time, so that those held are served meanwhile.
        for (int n = 0; n < 64; ++n) {
            sockaddr_storage from{};
            int length = sizeof from;
            Socket socket(::accept(listener_.get(), reinterpret_cast<sockaddr*>(&from), &length));
            if (!socket.valid()) return;
            u_long nonBlocking = 1;
            if (::ioctlsocket(socket.get(), FIONBIO, &nonBlocking) != 0) continue;
            Connection connection;
            connection.peer = PeerOf(from);
            if (!connection.peer.loopback) {
                const auto same = std::count_if(
                    connections_.begin(), connections_.end(), [&](const Connection& each) {
                        return each.socket.valid() && each.peer.address == connection.peer.address;
                    });
                if (static_cast<std::size_t>(same) >= bounds_.perRemoteAddress) continue;
            }
            MakeRoom();
            if (Open() >= bounds_.connections) continue;
            connection.socket = std::move(socket);
            connection.since = connection.heard = Clock::now();
            connections_.push_back(std::move(connection));
        }
    }

    std::size_t Open() const {
        return static_cast<std::size_t>(
            std::count_if(connections_.begin(), connections_.end(),
                          [](const Connection& each) { return each.socket.valid(); }));
    }

    // Near the bound, one connection is shut (MakesRoom says which), so
    // that the one coming in finds room whatever the others do.
    void MakeRoom() {
        if (Open() + bounds_.makeRoomAt < bounds_.connections) return;
        std::vector<HeldState> states;
        std::vector<Connection*> which;
        for (Connection& each : connections_) {
            if (!each.socket.valid()) continue;
            states.push_back({each.answering, each.since});
            which.push_back(&each);
        }
        const auto chosen = MakesRoom(states, Clock::now(), bounds_);
        if (!chosen) return;
        Connection& first = *which[*chosen];
        // One shut while it is being answered is reset: what the system
        // still held of its answer is dropped at once.
        if (first.answering) {
            const linger reset{1, 0};
            (void)::setsockopt(first.socket.get(), SOL_SOCKET, SO_LINGER,
                               reinterpret_cast<const char*>(&reset), sizeof reset);
        }
        first.socket.Reset();
    }

    void Read(Connection& connection) {
        // Never more than a head past its bound is held: what is beyond is
        // refused before it is read.
        char buffer[16 * 1024];
        const std::size_t room =
            connection.draining
                ? sizeof buffer
                : std::min(sizeof buffer, bounds_.requestBytes + 1 -
                                              std::min(connection.in.size(), bounds_.requestBytes));
        const int got = ::recv(connection.socket.get(), buffer, static_cast<int>(room), 0);
        if (got == SOCKET_ERROR) {
            if (::WSAGetLastError() != WSAEWOULDBLOCK) connection.socket.Reset();
            return;
        }
        const auto now = Clock::now();
        connection.heard = now;
        if (got == 0) connection.peerDone = true;
        if (connection.draining) {
            if (got == 0) connection.socket.Reset();
            return;
        }
        connection.in.append(buffer, static_cast<std::size_t>(got));
        Process(connection);
    }

    // Answers the request whose head has come, or refuses what cannot be
    // one.
    void Process(Connection& connection) {
        connection.queued = false;
        const Head head = ParseHead(connection.in, bounds_.requestBytes, bounds_.headerCount);
        if (head.state == Head::State::Partial) {
            if (connection.peerDone) connection.socket.Reset();
            return;
        }
        if (head.state == Head::State::Refused) {
            connection.in.clear();
            Send(connection,
                 {head.status,
                  "text/plain; charset=utf-8",
                  "not a request this server takes\n",
                  {},
                  true},
                 false, true);
            return;
        }
        connection.in.erase(0, head.length);
        Request request;
        request.method = head.method;
        request.path = head.path;
        request.headers = head.headers;
        request.hasBody = head.hasBody;
        request.accept = head.accept;
        Answer answer;
        try {
            answer = respond_(request);
        } catch (const std::exception&) {
            answer = {500, "text/plain; charset=utf-8", "the scrape failed\n", {}, false};
        }
        // A body is never read: what follows it could not be told from the
        // next request.
        const bool close = answer.close || head.hasBody || !head.keepAlive || connection.peerDone;
        // An HTTP/1.0 client keeps the connection only when told it stays.
        if (!close && head.http10) answer.headers.emplace_back("Connection", "keep-alive");
        const bool gzip = answer.status == 200 && TakesGzip(head.acceptEncoding);
        Send(connection, std::move(answer), gzip, close);
    }

    void Send(Connection& connection, Answer answer, bool gzip, bool close) {
        bool zipped = false;
        if (gzip) {
            if (auto packed = Gzip(answer.body)) {
                answer.body = std::move(*packed);
                zipped = true;
            }
        }
        connection.out = AnswerHead(answer, answer.body.size(), zipped, close) + answer.body;
        connection.sent = 0;
        connection.answering = true;
        connection.closeAfter = close;
        connection.since = Clock::now();
        HoldAnswersWithinBound(connection);
        Write(connection);
    }

    // Answers are held until taken; past the bound in all, the oldest others
    // go, so clients that read slowly cannot make the exporter hold a reply
    // each.
    void HoldAnswersWithinBound(const Connection& latest) {
        for (;;) {
            std::size_t total = 0;
            Connection* oldest = nullptr;
            for (Connection& each : connections_) {
                if (!each.socket.valid() || !each.answering) continue;
                total += each.out.size() - each.sent;
                if (&each != &latest && (oldest == nullptr || each.since < oldest->since))
                    oldest = &each;
            }
            if (total <= bounds_.answerBytes || oldest == nullptr) return;
            oldest->socket.Reset();
        }
    }

    void Write(Connection& connection) {
        while (connection.sent < connection.out.size()) {
            const std::size_t left = connection.out.size() - connection.sent;
            const int wrote =
                ::send(connection.socket.get(), connection.out.data() + connection.sent,
                       static_cast<int>(std::min<std::size_t>(left, INT_MAX)), 0);
            if (wrote == SOCKET_ERROR) {
                if (::WSAGetLastError() != WSAEWOULDBLOCK) connection.socket.Reset();
                return;
            }
            connection.sent += static_cast<std::size_t>(wrote);
            connection.heard = Clock::now();
        }
        // Sent: the memory of a large answer goes back at once.
        std::string().swap(connection.out);
        connection.sent = 0;
        connection.answering = false;
        connection.since = Clock::now();
        if (connection.closeAfter) {
            // Ended on this side; what the peer still sends (a body not
            // read) is dropped until it closes, so that closing never
            // resets the connection before the answer is taken.
            ::shutdown(connection.socket.get(), SD_SEND);
            connection.draining = true;
            if (connection.peerDone) connection.socket.Reset();
            return;
        }
        // The next request may have come with this one: it is answered on
        // the next turn.
        connection.queued = !connection.in.empty();
    }

    // Shuts each connection past its time.
    void Expire() {
        const auto now = Clock::now();
        for (Connection& each : connections_) {
            if (!each.socket.valid()) continue;
            const auto allowed = each.answering ? bounds_.answer : bounds_.request;
            if (now - each.since > allowed || now - each.heard > bounds_.silence)
                each.socket.Reset();
        }
    }

    static constexpr std::size_t QueuedPerTurn = 16;

    Responder respond_;
    ServerBounds bounds_;
    std::size_t nextQueued_ = 0; // where the next turn's queued requests start
    Socket listener_;
    std::string address_, why_;
    std::vector<Connection> connections_; // of the serving thread only
    std::atomic<std::size_t> held_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

SocketServer::SocketServer(const ListenAddress& where, Responder respond, ServerBounds bounds)
    : impl_(std::make_unique<Impl>(where, std::move(respond), bounds)) {}

SocketServer::~SocketServer() = default;

bool SocketServer::ok() const {
    return impl_->ok();
}
const std::string& SocketServer::why() const {
    return impl_->why();
}
const std::string& SocketServer::address() const {
    return impl_->address();
}
std::size_t SocketServer::held() const {
    return impl_->held();
}

} // namespace Velkaro::Exporter
