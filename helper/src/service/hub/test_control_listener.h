#pragma once
// What every platform's control listener must do, checked the same way for each: listen
// on 127.0.0.1 only; with a port in use, the set-up error that names the address with the
// platform's code, and the bind retried until the port is free.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include "service/hub/control_address.h"

namespace orvik {

using OpenControlListener = std::expected<boost::asio::ip::tcp::acceptor, ListenerSetupError> (*)(
    boost::asio::io_context&, std::uint16_t, BindRetry);

// A listener on an ephemeral port, checked to be bound to 127.0.0.1, into `acceptor`.
inline void open_on_loopback(OpenControlListener open, boost::asio::io_context& io,
                             std::optional<boost::asio::ip::tcp::acceptor>& acceptor) {
    auto opened = open(io, 0, BindRetry{});
    ASSERT_TRUE(opened) << opened.error().message;
    const auto local = opened->local_endpoint();
    EXPECT_EQ(local.address().to_string(), "127.0.0.1");
    ASSERT_NE(local.port(), 0);
    acceptor.emplace(std::move(*opened));
}

inline void expect_port_in_use_is_a_setup_error(OpenControlListener open, std::uint32_t address_in_use) {
    boost::asio::io_context io;
    auto first = open(io, 0, BindRetry{});
    ASSERT_TRUE(first);
    const auto port = first->local_endpoint().port();
    auto second = open(io, port, BindRetry{std::chrono::milliseconds(50), std::chrono::milliseconds(300)});
    ASSERT_FALSE(second);
    const std::string prefix = "error binding to 127.0.0.1:" + std::to_string(port) + ": ";
    EXPECT_EQ(second.error().message.rfind(prefix, 0), 0u) << second.error().message;
    EXPECT_EQ(second.error().code, address_in_use);
}

inline void expect_address_in_use_retried_until_free(OpenControlListener open) {
    boost::asio::io_context io;
    auto first = open(io, 0, BindRetry{});
    ASSERT_TRUE(first);
    const auto port = first->local_endpoint().port();
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        boost::system::error_code ignored;
        first->close(ignored);
    });
    // Generous: the retry goes on for a minute, the port is free after 0.7 s.
    auto second = open(io, port, BindRetry{std::chrono::milliseconds(50), std::chrono::minutes(1)});
    release.join();
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->local_endpoint().port(), port);
}

}  // namespace orvik
