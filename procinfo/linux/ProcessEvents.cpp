#include "ProcessEvents.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace Velkaro::Linux {

namespace {

constexpr std::size_t EventHead = offsetof(proc_event, event_data);

template <class T> T Load(std::span<const std::byte> bytes, std::size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The events of one connector message's payload.
ProcEvent EventOf(std::span<const std::byte> data) {
    using Kind = ProcEvent::Kind;
    if (data.size() < EventHead) return {Kind::Unknown};
    const auto what = Load<std::uint32_t>(data, offsetof(proc_event, what));
    const auto field = [&](std::size_t offset) {
        return Load<std::int32_t>(data, EventHead + offset);
    };
    const auto has = [&](std::size_t bytes) { return data.size() >= EventHead + bytes; };
    switch (what) {
    case proc_event::PROC_EVENT_FORK:
        // parent_pid, parent_tgid, child_pid, child_tgid
        if (!has(sizeof(proc_event{}.event_data.fork))) return {Kind::Unknown};
        return {Kind::Fork, field(8), field(12), field(0), field(4)};
    case proc_event::PROC_EVENT_EXEC:
    case proc_event::PROC_EVENT_COMM:
    case proc_event::PROC_EVENT_EXIT:
        // Each begins with process_pid and process_tgid.
        if (!has(2 * sizeof(std::int32_t))) return {Kind::Unknown};
        return {what == proc_event::PROC_EVENT_EXEC   ? Kind::Exec
                : what == proc_event::PROC_EVENT_COMM ? Kind::Rename
                                                      : Kind::Exit,
                field(0), field(sizeof(std::int32_t))};
    case proc_event::PROC_EVENT_NONE: // an answer to a subscription
    case proc_event::PROC_EVENT_UID:
    case proc_event::PROC_EVENT_GID:
    case proc_event::PROC_EVENT_SID:
    case proc_event::PROC_EVENT_PTRACE:
    case proc_event::PROC_EVENT_COREDUMP:
        return {Kind::Ignored};
    default:
        return {Kind::Unknown};
    }
}

// Whether this program may subscribe: the kernel asks for CAP_NET_ADMIN, and
// names processes as the first pid namespace does.
std::string WhyNotAllowed() {
    std::ifstream status("/proc/self/status");
    std::string line;
    bool capable = false, firstNamespace = true;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) == 0) {
            const auto digits = line.find_first_not_of(" \t", 7);
            unsigned long long effective = 0;
            if (digits != std::string::npos)
                std::from_chars(line.data() + digits, line.data() + line.size(), effective, 16);
            capable = (effective >> 12) & 1U; // CAP_NET_ADMIN
        } else if (line.rfind("NSpid:", 0) == 0) {
            firstNamespace =
                line.find_first_of(" \t", line.find_first_not_of(" \t", 6)) == std::string::npos;
        }
    }
    if (!capable) return "no right to subscribe (CAP_NET_ADMIN)";
    if (!firstNamespace) return "the events name processes of another pid namespace";
    return {};
}

// Whether a message came from the kernel (port 0) to the process events'
// multicast group, not from a program that wrote to this socket.
bool FromTheKernelsGroup(const sockaddr_nl& sender, socklen_t length) {
    return length >= sizeof sender && sender.nl_family == AF_NETLINK && sender.nl_pid == 0 &&
           sender.nl_groups == (1U << (CN_IDX_PROC - 1));
}

std::string Why(const char* what, int error) {
    return std::string(what) + ": " + std::system_category().message(error);
}

} // namespace

void ParseEventMessage(std::span<const std::byte> message, std::vector<ProcEvent>& events) {
    using Kind = ProcEvent::Kind;
    while (message.size() >= sizeof(nlmsghdr)) {
        const auto header = Load<nlmsghdr>(message, 0);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > message.size()) break;
        const auto body = message.subspan(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
        if (header.nlmsg_type == NLMSG_OVERRUN) {
            events.push_back({Kind::Lost});
        } else if (header.nlmsg_type == NLMSG_NOOP) {
        } else if (header.nlmsg_type != NLMSG_DONE || body.size() < sizeof(cn_msg)) {
            events.push_back({Kind::Unknown});
        } else {
            const auto connector = Load<cn_msg>(body, 0);
            const auto data = body.subspan(sizeof(cn_msg));
            if (connector.id.idx != CN_IDX_PROC || connector.id.val != CN_VAL_PROC ||
                connector.len > data.size())
                events.push_back({Kind::Unknown});
            else
                events.push_back(EventOf(data.first(connector.len)));
        }
        const std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
        if (step >= message.size()) return;
        message = message.subspan(step);
    }
    if (!message.empty()) events.push_back({Kind::Unknown});
}

ProcessEvents::ProcessEvents(int receiveBuffer) {
    if (receiveBuffer <= 0) receiveBuffer = DefaultReceiveBuffer;
    if (why_ = WhyNotAllowed(); !why_.empty()) return;
    UniqueFd socket(
        ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_CONNECTOR));
    if (!socket.valid()) {
        why_ = Why("no process events connector", errno);
        return;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = CN_IDX_PROC;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        why_ = Why("cannot join the process events", errno);
        return;
    }
    socklen_t length = sizeof address;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        why_ = Why("cannot join the process events", errno);
        return;
    }

    // The kernel answers a subscription to every listener, with the ack of
    // the request plus one: ours is known by it.
    const auto sequence = static_cast<std::uint32_t>(::getpid());
    cn_msg connector{};
    connector.id = {CN_IDX_PROC, CN_VAL_PROC};
    connector.seq = sequence;
    connector.ack = sequence;
    connector.len = sizeof(std::uint32_t);
    const std::uint32_t operation = PROC_CN_MCAST_LISTEN;
    nlmsghdr header{};
    header.nlmsg_len = NLMSG_LENGTH(sizeof connector + sizeof operation);
    header.nlmsg_type = NLMSG_DONE;
    header.nlmsg_pid = address.nl_pid;
    alignas(nlmsghdr) std::byte listen[NLMSG_LENGTH(sizeof(cn_msg) + sizeof(std::uint32_t))]{};
    std::memcpy(listen, &header, sizeof header);
    std::memcpy(listen + NLMSG_HDRLEN, &connector, sizeof connector);
    std::memcpy(listen + NLMSG_HDRLEN + sizeof connector, &operation, sizeof operation);
    if (::send(socket.get(), listen, sizeof listen, 0) != static_cast<ssize_t>(sizeof listen)) {
        why_ = Why("cannot subscribe to the process events", errno);
        return;
    }
    // Events before the answer precede the scan that follows: they are dropped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    alignas(nlmsghdr) std::byte buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            why_ = "the kernel did not answer the subscription to the process events";
            return;
        }
        pollfd wait{socket.get(), POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            why_ = Why("cannot wait for the process events", errno);
            return;
        }
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t got = ::recvfrom(socket.get(), buffer, sizeof buffer, 0,
                                       reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR || errno == ENOBUFS) continue;
            why_ = Why("cannot read the process events", errno);
            return;
        }
        if (!FromTheKernelsGroup(sender, senderLength)) continue;
        const auto message = std::span<const std::byte>(buffer, static_cast<std::size_t>(got));
        if (message.size() < NLMSG_HDRLEN + sizeof(cn_msg) + EventHead + sizeof(std::uint32_t))
            continue;
        const auto connector = Load<cn_msg>(message, NLMSG_HDRLEN);
        const auto data = message.subspan(NLMSG_HDRLEN + sizeof(cn_msg));
        if (connector.ack != sequence + 1 ||
            Load<std::uint32_t>(data, offsetof(proc_event, what)) != proc_event::PROC_EVENT_NONE)
            continue;
        if (const auto error = Load<std::uint32_t>(data, EventHead); error != 0) {
            why_ =
                Why("the subscription to the process events was refused", static_cast<int>(error));
            return;
        }
        // Sized once the answer is in, so that a small buffer cannot lose it:
        // past the system's limit where the right allows it, else up to it.
        if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer,
                         sizeof receiveBuffer) != 0)
            (void)::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer,
                               sizeof receiveBuffer);
        socket_ = std::move(socket);
        return;
    }
}

std::vector<ProcEvent> ProcessEvents::Read() {
    std::vector<ProcEvent> events;
    alignas(nlmsghdr) std::byte buffer[8192];
    for (;;) {
        sockaddr_nl sender{};
        socklen_t length = sizeof sender;
        const ssize_t got = ::recvfrom(socket_.get(), buffer, sizeof buffer, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&sender), &length);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOBUFS) {
                events.push_back({ProcEvent::Kind::Lost});
                continue;
            }
            if (errno != EAGAIN) events.push_back({ProcEvent::Kind::Unknown});
            return events;
        }
        if (got == 0) return events;
        // Anyone with CAP_NET_ADMIN can send to this socket; only what the
        // kernel sends to the process events' group is an event. Another
        // sender's message tells nothing of what the kernel sent: dropped.
        if (!FromTheKernelsGroup(sender, length)) continue;
        ParseEventMessage(std::span<const std::byte>(buffer, static_cast<std::size_t>(got)),
                          events);
    }
}

} // namespace Velkaro::Linux
