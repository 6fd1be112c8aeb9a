#pragma once
// One parsed HTTP request as its handler (request_handler.h) sees it, whichever
// protocol carried it. The views stay valid while the handler works on it.
#include <chrono>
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
// Bodies beyond this are not read: reading one fails with kBodyTooLarge.
inline constexpr std::size_t kBodyLimit = 1024 * 1024;
inline constexpr std::string_view kBodyTooLarge = "length limit exceeded";
// A body declared this long or shorter (the app's are a few hundred bytes) is read on
// its connection's own allowance: it never queues behind other requests' reservations.
inline constexpr std::size_t kSmallBody = 16 * 1024;
// Why a body read ended at its request's deadline (the `time_left` its handler gave);
// the control routes answer it as the refusal that a late signature gets.
inline constexpr std::string_view kBodyPastDeadline = "the request's time stamp expired before its body was in";

// How long from now a body may still be waited for and read (at least zero).
using BodyTimeLeft = std::chrono::steady_clock::duration;

// The connection a request came on, told when authentication accepts the request
// (see ConnectionRegistry). Empty in tests.
struct ConnectionTrust {
    const void* lease = nullptr;
    void (*mark)(const void* lease) = nullptr;
    explicit operator bool() const { return mark != nullptr; }
    void trust() const {
        if (mark) mark(lease);
    }
};

struct Request {
    std::string_view method;
    std::string_view target;
    // The first field of that name (case-insensitive), if any.
    std::function<std::optional<std::string_view>(std::string_view name)> header;
    // Reads the body to its end (at most kBodyLimit bytes), waiting for budget and for
    // the bytes for no longer than `time_left`. Called at most once.
    std::function<boost::asio::awaitable<BodyResult>(BodyTimeLeft time_left)> read_body;
    // The serving worker's copy of the output log, where the protocol layer keeps one.
    LogCopy* log_copy = nullptr;
    ConnectionTrust connection{};
};

}  // namespace orvik
