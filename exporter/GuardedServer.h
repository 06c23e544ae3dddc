// cpp-httplib's server with bounds on each request as a whole: the library
// caps each line of a request but reads any number of header lines, and a
// client that sends a byte now and then keeps a worker for ever. Here every
// connection reads through a stream that gives the library at most a fixed
// number of bytes per request and a fixed time for it, so a flood of headers
// or a trickling client costs a little memory and a few seconds, no more.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>

namespace Velkaro::Exporter {

struct RequestLimits {
    std::size_t bytes = 64 * 1024;           // a request's head (a scrape has no body)
    std::chrono::milliseconds whole{10000};  // to send one whole request
    std::chrono::milliseconds silence{5000}; // without a byte, mid-request or writing
    std::chrono::milliseconds idle{5000};    // between two requests on one connection
    int requestsPerConnection = 100;
};

class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(RequestLimits limits = {}) : limits_(limits) {}

private:
    bool process_and_close_socket(int socket) override;

    RequestLimits limits_;
};

} // namespace Velkaro::Exporter
