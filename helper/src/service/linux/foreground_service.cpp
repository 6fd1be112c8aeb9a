#include "service/linux/foreground_service.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <thread>

#include "core/core_operations.h"
#include "core/output_log.h"
#include "service/hub/auth.h"
#include "service/hub/control_server.h"
#include "service/hub/descriptor_limit.h"
#include "service/linux/control_listener.h"
#include "service/linux/service_error_line.h"
#include "service/linux/service_notify.h"
#include "service/linux/socket_activation.h"
#include "service/system_operation_table.h"
#include "support/errno_text.h"

namespace orvik {
namespace {

// Blocked in every thread (the workers inherit the mask), taken by sigwait alone.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// The socket systemd passed, else one bound here.
std::expected<boost::asio::ip::tcp::acceptor, std::string> control_acceptor(boost::asio::io_context& io) {
    auto passed = take_activation_socket();
    if (!passed) return std::unexpected(passed.error());
    if (!*passed) {
        auto bound = open_control_listener(io);
        if (!bound) return std::unexpected(bound.error().message);
        return std::move(*bound);
    }
    boost::asio::ip::tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.assign(boost::asio::ip::tcp::v4(), **passed, ec);
    if (ec) return std::unexpected("adopting the socket systemd passed: " + ec.message());
    return acceptor;
}

}  // namespace

int run_foreground_service(const std::optional<std::string>& key) {
    const sigset_t stops = stop_signals();
    if (const int error = pthread_sigmask(SIG_BLOCK, &stops, nullptr); error != 0) {
        write_service_error_line("blocking SIGTERM and SIGINT: " + errno_text(error));
        return 1;
    }
    if (key) ::setenv("HELPER_AUTH_KEY", key->c_str(), 1);
    load_auth_key();                      // before the socket exists, so no request arrives ahead of the key
    ::unsetenv("CREDENTIALS_DIRECTORY");  // the key is read; the core has no use for it

    (void)raise_descriptor_limit();  // before the runtime, whose connection cap follows it
    auto runtime = Runtime::create(std::max(1u, std::thread::hardware_concurrency()));
    if (!runtime) {
        write_service_error_line(runtime.error());
        return 1;
    }
    auto acceptor = control_acceptor((*runtime)->io());
    if (!acceptor) {
        write_service_error_line(acceptor.error());
        return 1;
    }
    std::thread server([&] { (void)serve_control_api(**runtime, *acceptor, system_core_operations()); });
    // The socket listens already: connections wait in its backlog until the loop takes them.
    if (auto notified = notify_ready(); !notified) write_service_error_line(notified.error());
    int signal = 0;
    // Without a way to wait for the stop signals the service cannot be stopped in order:
    // it ends now, taking the core with it.
    const int waited = sigwait(&stops, &signal);
    if (waited != 0) write_service_error_line("waiting for SIGTERM or SIGINT: " + errno_text(waited));
    (void)stop_core();
    // The core is gone; what is left (connections, workers) ends with the process. An
    // orderly teardown would wait on clients that a stop must not wait for.
    std::fflush(nullptr);
    std::_Exit(waited == 0 ? 0 : 1);
}

}  // namespace orvik
