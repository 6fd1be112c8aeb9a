#include "service/hub/control_server.h"

#include <future>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/expected_core_sha256.h"
#include "service/hub/listener.h"

namespace orvik {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::error_code serve_control_api(Runtime& runtime, tcp::acceptor& acceptor, CoreOperations operations,
                                  AuthContext auth) {
    auto api = std::make_shared<const ControlApi>(
        ControlApi{std::move(operations), auth, runtime.blocking(), EXPECTED_CORE_SHA256});
    auto done = asio::co_spawn(acceptor.get_executor(), accept_loop(acceptor, runtime, api), asio::use_future);
    try {
        return done.get();
    } catch (const std::exception&) {
        // The runtime stopped under the loop.
        return std::make_error_code(std::errc::operation_canceled);
    }
}

std::expected<tcp::acceptor, std::string> open_listener(asio::io_context& io, const tcp::endpoint& endpoint) {
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    const std::string where = endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
    if (acceptor.open(endpoint.protocol(), ec); ec) return std::unexpected("error creating socket: " + ec.message());
#ifndef _WIN32
    if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec)
        return std::unexpected("error creating socket: " + ec.message());
#endif
    if (acceptor.bind(endpoint, ec); ec) return std::unexpected("error binding to " + where + ": " + ec.message());
    if (acceptor.listen(kListenBacklog, ec); ec)
        return std::unexpected("error listening on " + where + ": " + ec.message());
    return acceptor;
}

}  // namespace orvik
