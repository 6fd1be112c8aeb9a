#pragma once
// What the connection layer takes from outside: the byte stream a connection is served
// over and the clock its limits are measured by. The production ones are Asio's TCP
// sockets and the steady clock; memory_net.h has in-memory connections and a clock moved
// by hand, for driving many connections without sockets or waits. The layer's templates
// are instantiated for both in the library.
#include <chrono>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "service/http/readable_wait.h"

namespace orvik {

using SteadyTime = std::chrono::steady_clock::time_point;

struct AsioNet {
    using Socket = boost::asio::ip::tcp::socket;
    // A connection's watchdog. Bound to the worker's own executor type: a polymorphic
    // executor would cost some 50 bytes in the timer and as much again in its pending
    // wait, on every idle connection.
    using Timer = boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                                    boost::asio::wait_traits<std::chrono::steady_clock>,
                                                    boost::asio::io_context::executor_type>;
    // A request's waits for the body budget and its body.
    using RequestTimer = boost::asio::steady_timer;
    using ReadableWait = orvik::ReadableWait;
    template <class AnyTimer>
    static SteadyTime now(const AnyTimer&) {
        return std::chrono::steady_clock::now();
    }
};

}  // namespace orvik
