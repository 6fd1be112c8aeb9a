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

namespace orvik {
namespace {

CoreOperations core_operations() {
    return CoreOperations{start_core, stop_core, [](LogCopy& copy) { return LOG_BUFFER.shared_snapshot(copy); },
                          set_process_priority};
}

// Blocked in every thread (the workers inherit the mask), taken by sigwait alone.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

int run_foreground_service(const std::optional<std::string>& key) {
    const sigset_t stops = stop_signals();
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    if (key) ::setenv("HELPER_AUTH_KEY", key->c_str(), 1);
    load_auth_key();  // before the socket exists, so no request arrives ahead of the key

    (void)raise_descriptor_limit();  // before the runtime, whose connection cap follows it
    auto runtime = Runtime::create(std::max(1u, std::thread::hardware_concurrency()));
    if (!runtime) {
        std::fprintf(stderr, "Error: %s\n", runtime.error().c_str());
        return 1;
    }
    auto acceptor = open_linux_control_listener((*runtime)->io());
    if (!acceptor) {
        std::fprintf(stderr, "Error: %s\n", acceptor.error().message.c_str());
        return 1;
    }
    std::thread server([&] { (void)serve_control_api(**runtime, *acceptor, core_operations()); });
    int signal = 0;
    sigwait(&stops, &signal);
    (void)stop_core();
    // The core is gone; what is left (connections, workers) ends with the process. An
    // orderly teardown would wait on clients that a stop must not wait for.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace orvik
