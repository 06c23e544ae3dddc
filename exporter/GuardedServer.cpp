#include "GuardedServer.h"

#include <gnutls/gnutls.h>
#include <microhttpd.h>

#include <arpa/inet.h>
#include <array>
#include <condition_variable>
#include <crypt.h>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace Velkaro::Exporter {

namespace {

using Clock = std::chrono::steady_clock;

// The peer's address without its port; an IPv4 address mapped into IPv6 as
// IPv4. Loopback for 127.0.0.0/8 and ::1.
struct Peer {
    std::string address;
    bool loopback = false;
};
Peer PeerOf(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address == nullptr) return {};
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        return {text, (ntohl(v4->sin_addr.s_addr) >> 24) == 127};
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            in_addr v4{};
            std::memcpy(&v4, v6->sin6_addr.s6_addr + 12, sizeof v4);
            ::inet_ntop(AF_INET, &v4, text, sizeof text);
            return {text, v6->sin6_addr.s6_addr[12] == 127};
        }
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        return {text, IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr) != 0};
    }
    return {};
}

// What the server knows of one connection.
struct Held {
    int socket = -1;
    Peer peer;
    bool answering = false;      // a whole request came and is being answered
    Clock::time_point since;     // of the request (or answer) under way
    std::size_t answerBytes = 0; // of the answer being sent
    bool shut = false;
};

// Equal texts, compared in a time that does not tell where they differ.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

struct MhdStop {
    void operator()(MHD_Daemon* daemon) const {
        // Quiesced first, so the library never closes the listening socket,
        // which belongs to the server and may serve a daemon after this one.
        (void)MHD_quiesce_daemon(daemon);
        MHD_stop_daemon(daemon);
    }
};
using Daemon = std::unique_ptr<MHD_Daemon, MhdStop>;

struct ResponseFree {
    void operator()(MHD_Response* response) const { MHD_destroy_response(response); }
};
using Response = std::unique_ptr<MHD_Response, ResponseFree>;

Response ResponseOf(std::string body) {
    auto owned = std::make_unique<std::string>(std::move(body));
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        owned->size(), owned->data(),
        [](void* text) { std::unique_ptr<std::string>(static_cast<std::string*>(text)); },
        owned.get());
    if (response != nullptr) (void)owned.release(); // the library frees it
    return Response(response);
}

// One daemon with its configuration: a new one replaces it when the web
// configuration changes.
struct Generation {
    GuardedServer::Impl* server = nullptr;
    WebConfig config;
    // Passwords that held, by user: of this configuration only, so that one
    // replaced is never taken from here (guarded by the server's mutex).
    mutable std::map<std::string, std::string, std::less<>> known;
    std::string priorities;
    Daemon daemon;
};

} // namespace

class GuardedServer::Impl {
public:
    Impl(int listener, Responder respond, ServerBounds bounds)
        : listener_(listener), respond_(std::move(respond)), bounds_(bounds) {
        // A hash checked for names that have none, so that an unknown name
        // takes as long as a wrong password.
        std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> salt{};
        if (crypt_gensalt_rn("$2b$", 10, nullptr, 0, salt.data(), salt.size()) != nullptr) {
            auto data = std::make_unique<crypt_data>();
            if (const char* hash = crypt_rn("-", salt.data(), data.get(), sizeof *data))
                decoy_ = hash;
        }
        sweeper_ = std::thread([this] { Sweep(); });
    }

    ~Impl() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        sweeper_.join();
        current_.reset();
        ::close(listener_);
    }

    bool Start(const WebConfig& config) {
        auto next = std::make_unique<Generation>();
        next->server = this;
        next->config = config;
        unsigned flags = MHD_USE_AUTO | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ITC;
        std::vector<MHD_OptionItem> options{
            {MHD_OPTION_LISTEN_SOCKET, listener_, nullptr},
            {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(bounds_.connections), nullptr},
            {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(bounds_.silence.count()),
             nullptr},
            {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(bounds_.requestBytes),
             nullptr},
            {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Impl::OnConnection),
             next.get()},
            {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Impl::OnCompleted),
             next.get()},
        };
        if (const auto& tls = next->config.tls) {
            if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
                why_ = "TLS is not offered by this system's libmicrohttpd";
                return false;
            }
            flags |= MHD_USE_TLS;
            // TLS 1.2 and 1.3, or 1.3 alone, with GnuTLS's usual choices.
            next->priorities = tls->tls13Only ? "NORMAL:-VERS-ALL:+VERS-TLS1.3"
                                              : "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";
            options.push_back(
                {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(next->config.tls->cert.c_str())});
            options.push_back(
                {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(next->config.tls->key.c_str())});
            options.push_back(
                {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(next->priorities.c_str())});
            if (!tls->clientCa.empty())
                options.push_back({MHD_OPTION_HTTPS_MEM_TRUST, 0,
                                   const_cast<char*>(next->config.tls->clientCa.c_str())});
        }
        options.push_back({MHD_OPTION_END, 0, nullptr});
        next->daemon.reset(MHD_start_daemon(flags, 0, &Impl::OnAccept, next.get(), &Impl::OnRequest,
                                            next.get(), MHD_OPTION_ARRAY, options.data(),
                                            MHD_OPTION_END));
        if (!next->daemon) {
            why_ = "the HTTP server could not start";
            return false;
        }
        // Both serve for a moment; then the old one takes no more and ends
        // with its connections.
        std::unique_ptr<Generation> old;
        {
            std::lock_guard lock(mutex_);
            old = std::move(current_);
            current_ = std::move(next);
            running_ = true;
        }
        old.reset();
        why_.clear();
        return true;
    }

    bool running() const {
        std::lock_guard lock(mutex_);
        return running_;
    }
    const std::string& why() const { return why_; }
    std::size_t held() const {
        std::lock_guard lock(mutex_);
        return held_.size();
    }

private:
    static MHD_Result OnAccept(void* cls, const sockaddr* address, socklen_t) {
        auto* self = static_cast<Generation*>(cls)->server;
        const Peer peer = PeerOf(address);
        if (peer.loopback) return MHD_YES;
        std::lock_guard lock(self->mutex_);
        std::size_t same = 0;
        for (const auto& [connection, held] : self->held_)
            same += held.peer.address == peer.address;
        return same < self->bounds_.perRemoteAddress ? MHD_YES : MHD_NO;
    }

    // Called by the library before it closes the connection's socket, never
    // after: a socket in held_ is open, so shutting it cannot touch another
    // that took its number.
    static void OnConnection(void* cls, MHD_Connection* connection, void**,
                             MHD_ConnectionNotificationCode code) {
        auto* self = static_cast<Generation*>(cls)->server;
        std::lock_guard lock(self->mutex_);
        if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            self->held_.erase(connection);
            return;
        }
        Held held;
        if (const auto* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
            held.socket = info->connect_fd;
        if (const auto* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
            held.peer = PeerOf(info->client_addr);
        held.since = Clock::now();
        self->held_[connection] = held;
        // Near the bound, one connection makes room (MakesRoom says which),
        // so the newcomer gets in whatever the others do: the library takes
        // none past the bound, and shut ones leave within a turn of its
        // thread.
        std::size_t open = 0;
        for (const auto& each : self->held_)
            open += !each.second.shut;
        if (open + self->bounds_.makeRoomAt < self->bounds_.connections) return;
        std::vector<HeldState> states;
        std::vector<Held*> which;
        for (auto& [other, each] : self->held_) {
            if (other == connection || each.shut || each.socket < 0) continue;
            states.push_back({each.answering, each.since});
            which.push_back(&each);
        }
        if (const auto first = MakesRoom(states, Clock::now(), self->bounds_)) Shut(*which[*first]);
    }

    static void OnCompleted(void* cls, MHD_Connection* connection, void**,
                            MHD_RequestTerminationCode) {
        auto* self = static_cast<Generation*>(cls)->server;
        std::lock_guard lock(self->mutex_);
        if (auto found = self->held_.find(connection); found != self->held_.end()) {
            found->second.answering = false;
            found->second.answerBytes = 0;
            found->second.since = Clock::now();
        }
    }

    // The library closes a shut connection at its next turn. One shut while
    // it is being answered is reset: what the system still held of its
    // answer is dropped at once, rather than kept for a client that takes it
    // a byte at a time.
    static void Shut(Held& held) {
        if (held.answering) {
            const linger reset{1, 0};
            (void)::setsockopt(held.socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        ::shutdown(held.socket, SHUT_RDWR);
        held.shut = true;
    }

    // Shuts every connection past its time, a few times a second.
    void Sweep() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            wake_.wait_for(lock, std::chrono::milliseconds(250));
            const auto now = Clock::now();
            for (auto& [connection, held] : held_) {
                const auto allowed = held.answering ? bounds_.answer : bounds_.request;
                if (!held.shut && held.socket >= 0 && now - held.since > allowed) Shut(held);
            }
        }
    }

    // Called for the head of each request, then for its body, then once the
    // body is in. A request is answered once the body is in, so that the
    // connection can carry the next request; one that has a body is
    // refused at once, as a scrape has none.
    static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url,
                                const char* method, const char* version, const char*,
                                std::size_t* uploadSize, void** state) {
        static char headRead, answered;
        auto* generation = static_cast<Generation*>(cls);
        if (*state == &answered) {
            *uploadSize = 0; // the body of a request already refused: dropped
            return MHD_YES;
        }
        if (*state == nullptr) {
            *state = &headRead;
            generation->server->Started(connection);
            const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                             MHD_HTTP_HEADER_CONTENT_LENGTH);
            const bool body =
                (length != nullptr && std::string_view(length) != "0") ||
                MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                            MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
            if (!body) return MHD_YES;
        }
        *uploadSize = 0;
        *state = &answered;
        return generation->server->Answer(*generation, connection, url, method, version);
    }

    // An answer of so many bytes is being sent. Answers are held in memory
    // until taken; past the bound, the oldest others' are dropped, so clients
    // that read slowly cannot make the exporter hold a reply each.
    void Sending(MHD_Connection* connection, std::size_t bytes) {
        std::lock_guard lock(mutex_);
        const auto found = held_.find(connection);
        if (found == held_.end()) return;
        found->second.answerBytes = bytes;
        for (;;) {
            std::size_t total = 0;
            Held* oldest = nullptr;
            for (auto& [other, each] : held_) {
                if (each.shut || !each.answering) continue;
                total += each.answerBytes;
                if (other != connection && each.answerBytes > 0 &&
                    (oldest == nullptr || each.since < oldest->since))
                    oldest = &each;
            }
            if (total <= bounds_.answerBytes || oldest == nullptr) return;
            Shut(*oldest);
        }
    }

    // The whole head of a request is in: the connection is being answered.
    void Started(MHD_Connection* connection) {
        std::lock_guard lock(mutex_);
        if (auto found = held_.find(connection); found != held_.end()) {
            found->second.answering = true;
            found->second.since = Clock::now();
        }
    }

    // The values of the request's Host lines, each line on its own.
    static std::vector<std::string_view> Hosts(MHD_Connection* connection) {
        std::vector<std::string_view> hosts;
        (void)MHD_get_connection_values(
            connection, MHD_HEADER_KIND,
            [](void* found, MHD_ValueKind, const char* key, const char* value) {
                if (key != nullptr && ::strcasecmp(key, MHD_HTTP_HEADER_HOST) == 0)
                    static_cast<std::vector<std::string_view>*>(found)->emplace_back(
                        value == nullptr ? "" : value);
                return MHD_YES;
            },
            &hosts);
        return hosts;
    }

    MHD_Result Answer(const Generation& generation, MHD_Connection* connection, const char* url,
                      const char* method, const char* version) {
        const auto header = [&](const char* name) -> std::string_view {
            const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
            return value == nullptr ? std::string_view() : std::string_view(value);
        };
        const auto extra = [&](MHD_Response* response) {
            for (const auto& [name, value] : generation.config.headers)
                MHD_add_response_header(response, name.c_str(), value.c_str());
        };

        // A request of HTTP/1.1 without its one Host line is not one.
        if (!HostHolds(version != nullptr && std::string_view(version) == MHD_HTTP_VERSION_1_0,
                       Hosts(connection))) {
            Exporter::Answer refused{
                400, "text/plain; charset=utf-8", "a request needs one Host line\n", {}, true};
            return Queue(generation, connection, std::move(refused), false);
        }
        if (!generation.config.users.empty()) {
            const Login login = CheckLogin(generation, connection);
            if (login == Login::Busy) {
                Exporter::Answer busy{429,
                                      "text/plain; charset=utf-8",
                                      "too many logins at once: try again\n",
                                      {},
                                      true};
                busy.headers.emplace_back("Retry-After", "1");
                return Queue(generation, connection, std::move(busy), false);
            }
            if (login == Login::Refused) {
                const Response response = ResponseOf("Unauthorized\n");
                if (!response) return MHD_NO;
                MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE,
                                        "text/plain; charset=utf-8");
                extra(response.get());
                return MHD_queue_basic_auth_fail_response(connection, "velkaro-exporter",
                                                          response.get());
            }
        }
        if (!ClientCertificateHolds(generation, connection)) {
            Exporter::Answer refused{403,
                                     "text/plain; charset=utf-8",
                                     "a valid client certificate is needed\n",
                                     {},
                                     true};
            return Queue(generation, connection, std::move(refused), false);
        }

        Request request;
        request.method = method;
        request.path = PathOf(url);
        request.headers = static_cast<std::size_t>(
            MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr, nullptr));
        const std::string_view length = header(MHD_HTTP_HEADER_CONTENT_LENGTH);
        request.hasBody = (!length.empty() && length != "0") ||
                          !header(MHD_HTTP_HEADER_TRANSFER_ENCODING).empty();
        request.accept = header(MHD_HTTP_HEADER_ACCEPT);
        Exporter::Answer answer;
        try {
            answer = respond_(request);
        } catch (const std::exception&) {
            answer = {500, "text/plain; charset=utf-8", "the scrape failed\n", {}, false};
        }
        const bool gzip =
            answer.status == 200 && TakesGzip(header(MHD_HTTP_HEADER_ACCEPT_ENCODING));
        const std::size_t bytes = answer.body.size();
        const MHD_Result queued = Queue(generation, connection, std::move(answer), gzip);
        if (queued == MHD_YES) Sending(connection, bytes);
        return queued;
    }

    static MHD_Result Queue(const Generation& generation, MHD_Connection* connection,
                            Exporter::Answer answer, bool gzip) {
        bool zipped = false;
        if (gzip) {
            if (auto packed = Gzip(answer.body)) {
                answer.body = std::move(*packed);
                zipped = true;
            }
        }
        const Response response = ResponseOf(std::move(answer.body));
        if (!response) return MHD_NO;
        MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE,
                                answer.contentType.c_str());
        if (zipped)
            MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip");
        if (answer.status == 200)
            MHD_add_response_header(response.get(), MHD_HTTP_HEADER_VARY, "Accept-Encoding");
        for (const auto& [name, value] : answer.headers)
            MHD_add_response_header(response.get(), name.c_str(), value.c_str());
        for (const auto& [name, value] : generation.config.headers)
            MHD_add_response_header(response.get(), name.c_str(), value.c_str());
        // What follows a refused request is never read as a request.
        if (answer.close)
            MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONNECTION, "close");
        return MHD_queue_response(connection, answer.status, response.get());
    }

    // Basic authentication against the configured users. A password that
    // held once is known without bcrypt's cost the next times. bcrypt is
    // slow by design and runs on the thread that serves every connection:
    // the checks of passwords not known are bounded in number a second, and
    // a login past the bound is told to come back, so a flood of guesses
    // neither starves the scrapes nor guesses fast.
    enum class Login { Allowed, Refused, Busy };
    Login CheckLogin(const Generation& generation, MHD_Connection* connection) {
        // Read here rather than by the library, which takes the scheme's
        // name in one letter case only.
        const char* header =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
        const auto credentials =
            header == nullptr ? std::nullopt : BasicCredentials(std::string_view(header));
        const std::string name = credentials ? credentials->user : "";
        const std::string given = credentials ? credentials->password : "";
        const auto* about = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        const Peer peer = PeerOf(about != nullptr ? about->client_addr : nullptr);
        const std::string from = peer.loopback ? std::string("loopback") : peer.address;
        bool shutOut = false;
        const Login login =
            CheckPassword(generation, from, credentials.has_value(), name, given, shutOut);
        // Counted while the address is let in: the 429s of its time shut out
        // do not lengthen it.
        if (login != Login::Allowed && !shutOut) {
            std::lock_guard lock(mutex_);
            failures_[from].push_back(Clock::now());
        }
        return login;
    }

    Login CheckPassword(const Generation& generation, const std::string& from, bool hasLogin,
                        const std::string& name, const std::string& given, bool& shutOut) {
        const auto found = generation.config.users.find(name);
        const std::string& hash = found == generation.config.users.end() ? decoy_ : found->second;
        {
            std::lock_guard lock(mutex_);
            const auto now = Clock::now();
            // An address that failed too often lately gets 429 whatever it
            // sends, checked before any password.
            for (auto it = failures_.begin(); it != failures_.end();) {
                auto& times = it->second;
                while (!times.empty() && now - times.front() > bounds_.loginWindow)
                    times.pop_front();
                it = times.empty() ? failures_.erase(it) : std::next(it);
            }
            if (const auto failed = failures_.find(from);
                failed != failures_.end() &&
                failed->second.size() >= bounds_.loginFailuresPerAddress) {
                shutOut = true;
                return Login::Busy;
            }
            if (!hasLogin) return Login::Refused;
            if (found != generation.config.users.end()) {
                if (const auto was = generation.known.find(name);
                    was != generation.known.end() && SameText(was->second, given))
                    return Login::Allowed;
            }
            while (!checks_.empty() && now - checks_.front() > std::chrono::seconds(1))
                checks_.pop_front();
            if (checks_.size() >= bounds_.loginChecksPerSecond) return Login::Busy;
            checks_.push_back(now);
        }
        const bool matches = PasswordMatches(hash, given) && found != generation.config.users.end();
        if (!matches) return Login::Refused;
        std::lock_guard lock(mutex_);
        generation.known[name] = given;
        return Login::Allowed;
    }

    static bool ClientCertificateHolds(const Generation& generation, MHD_Connection* connection) {
        if (!generation.config.tls) return true;
        const ClientAuth type = generation.config.tls->clientAuth;
        if (type == ClientAuth::None || type == ClientAuth::Request) return true;
        const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
        if (info == nullptr || info->tls_session == nullptr) return false;
        auto* session = static_cast<gnutls_session_t>(info->tls_session);
        unsigned int count = 0;
        const bool given = gnutls_certificate_get_peers(session, &count) != nullptr && count > 0;
        if (!given) return type == ClientAuth::VerifyIfGiven;
        if (type == ClientAuth::RequireAny) return true;
        unsigned int status = 0;
        return gnutls_certificate_verify_peers2(session, &status) == GNUTLS_E_SUCCESS &&
               status == 0;
    }

    int listener_;
    Responder respond_;
    ServerBounds bounds_;
    std::string why_;
    std::string decoy_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false, running_ = false;
    std::map<MHD_Connection*, Held> held_;
    std::deque<Clock::time_point> checks_; // of passwords not known, the last second
    // Logins not let in, by address, within the login window.
    std::map<std::string, std::deque<Clock::time_point>> failures_;
    std::unique_ptr<Generation> current_;
    std::thread sweeper_;
};

GuardedServer::GuardedServer(int listener, Responder respond, ServerBounds bounds)
    : impl_(std::make_unique<Impl>(listener, std::move(respond), bounds)) {}

GuardedServer::~GuardedServer() = default;

bool GuardedServer::Serve(const WebConfig& config) {
    return impl_->Start(config);
}
bool GuardedServer::ok() const {
    return impl_->running();
}
const std::string& GuardedServer::why() const {
    return impl_->why();
}
std::size_t GuardedServer::held() const {
    return impl_->held();
}

std::size_t RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
        (void)::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20
                                           : static_cast<std::size_t>(limit.rlim_cur);
}

} // namespace Velkaro::Exporter
