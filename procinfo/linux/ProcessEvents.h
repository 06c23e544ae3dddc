// The kernel's process events (the proc connector, over netlink): a socket
// that receives every fork, exec, rename and exit of the machine, read
// without blocking.
#pragma once

#include "ProcessIndex.h"
#include "UniqueFd.h"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace Velkaro::Linux {

// The events in one message from the socket, appended to events. A message
// that is cut short, of another kind, or an event of a kind not known becomes
// an Unknown event.
void ParseEventMessage(std::span<const std::byte> message, std::vector<ProcEvent>& events);

class ProcessEvents {
public:
    // Subscribes. receiveBuffer: bytes the kernel may hold for the socket
    // between two reads (0: the default of this class).
    static constexpr int DefaultReceiveBuffer = 8 << 20;
    explicit ProcessEvents(int receiveBuffer = 0);

    // Whether the subscription holds; else why not, for a person.
    bool ok() const { return socket_.valid(); }
    const std::string& why() const { return why_; }

    // Everything received since the last read, without waiting. Lost events
    // (the buffer overflowed) are a Lost event where they were lost.
    std::vector<ProcEvent> Read();

private:
    UniqueFd socket_;
    std::string why_;
};

} // namespace Velkaro::Linux
