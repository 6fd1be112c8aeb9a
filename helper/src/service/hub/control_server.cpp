#include "service/hub/control_server.h"

#include <future>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/expected_core_sha256.h"
#include "service/hub/accept_loop.h"
#include "service/hub/routes.h"

namespace orvik {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::error_code serve_control_api(Runtime& runtime, tcp::acceptor& acceptor, CoreOperations operations,
                                  AuthContext auth) {
    auto routes = std::make_shared<const ControlRoutes>(
        RouteContext{std::move(operations), auth, runtime.blocking(), EXPECTED_CORE_SHA256});
    auto done = asio::co_spawn(acceptor.get_executor(), accept_loop(acceptor, runtime, routes), asio::use_future);
    try {
        return done.get();
    } catch (const std::exception&) {
        // The runtime stopped under the loop.
        return std::make_error_code(std::errc::operation_canceled);
    }
}

}  // namespace orvik
