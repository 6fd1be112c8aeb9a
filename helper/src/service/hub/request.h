#pragma once
// One parsed HTTP request as the routes see it, whichever protocol carried it. The
// views stay valid while the request is being routed.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/output_log.h"

namespace orvik {

// The whole body, or the protocol layer's description of why it could not be read.
using BodyResult = std::expected<std::string, std::string>;

// A request head (HTTP/1.1's header block, HTTP/2's header list) beyond this is
// answered 431.
inline constexpr std::size_t kHeaderLimit = 64 * 1024;
// Bodies beyond this make the routes that read one decline.
inline constexpr std::size_t kBodyLimit = 1024 * 1024;
inline constexpr std::string_view kBodyTooLarge = "length limit exceeded";

struct Request {
    std::string_view method;
    std::string_view target;
    // The first field of that name (case-insensitive), if any.
    std::function<std::optional<std::string_view>(std::string_view name)> header;
    // Reads the body to its end (at most kBodyLimit bytes). Called at most once.
    std::function<boost::asio::awaitable<BodyResult>()> read_body;
    // The serving worker's copy of the output log, where the protocol layer keeps one.
    LogCopy* log_copy = nullptr;
};

}  // namespace orvik
