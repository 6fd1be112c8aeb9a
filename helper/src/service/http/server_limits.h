#pragma once
// The HTTP layer's own limits. The application makes a handful of small requests on
// one or two kept-alive connections; these stop a local program without the key from
// exhausting memory, descriptors or connections. Tests set them lower.
#include <chrono>
#include <cstddef>

namespace orvik {

struct ServerLimits {
    // Request bodies buffered at once (with their heads), all connections and both
    // protocols together; a body declared at most kSmallBody long is read on its
    // connection's own allowance instead. A signed body is waited for and read no later
    // than its time stamp allows.
    std::size_t body_budget = 64 * 1024 * 1024;
    // From the first byte of a request head to its end.
    std::chrono::milliseconds head_time{std::chrono::seconds(30)};
    // A connection with no request in progress and nothing arriving.
    std::chrono::milliseconds idle_time{std::chrono::seconds(120)};
    // Between two pieces of a request body; also an answer the peer takes none of.
    std::chrono::milliseconds body_time{std::chrono::seconds(30)};
    // Open connections; at the cap (and when accepting finds no descriptor) the oldest
    // that never carried an accepted signed request makes room (see ConnectionRegistry).
    // The runtime lowers it below the descriptor limit (see connection_cap).
    std::size_t max_connections = 4096;
    // Closing connections gives freed memory back once a peak of this many open ones
    // has halved, and at each halving after that until few_connections are left (see
    // TrimAfterCloses).
    std::size_t many_connections = 512;
    std::size_t few_connections = 32;
};

}  // namespace orvik
