#pragma once
// The HTTP layer's own limits. The application makes a handful of small requests on
// one or two kept-alive connections; these stop a local program without the key from
// exhausting memory, descriptors or connections. Tests set them lower.
#include <chrono>
#include <cstddef>

namespace orvik {

struct ServerLimits {
    // Request bodies buffered at once, all connections and both protocols together.
    std::size_t body_budget = 64 * 1024 * 1024;
    // From the first byte of a request head to its end.
    std::chrono::milliseconds head_time{std::chrono::seconds(30)};
    // A connection with no request in progress and nothing arriving.
    std::chrono::milliseconds idle_time{std::chrono::seconds(120)};
    // Between two pieces of a request body.
    std::chrono::milliseconds body_time{std::chrono::seconds(30)};
    // Open connections; at the cap the longest idle one makes room for a new one.
    std::size_t max_connections = 4096;
};

}  // namespace orvik
