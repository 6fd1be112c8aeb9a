#include "service/hub/runtime.h"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <system_error>

#include "service/hub/descriptor_limit.h"
#include "service/http/memory_trim.h"

namespace orvik {

Runtime::Runtime(unsigned threads, ServerLimits limits) : hub_(std::make_shared<HubState>(limits)) {
    for (unsigned i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>());
}

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::create(unsigned threads, ServerLimits limits) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    map_large_blocks_apart();
    // The workers' event loops and the listener's; on Linux each worker's listening
    // socket (see accept_loop).
    std::size_t reserve = descriptor_reserve(std::size_t{threads} + 1);
#if defined(__linux__)
    reserve += threads;
#endif
    limits.max_connections = connection_cap(limits.max_connections, descriptor_limit(), reserve);
    std::unique_ptr<Runtime> runtime(new Runtime(threads, limits));
    try {
        for (auto& worker : runtime->workers_) worker->thread = std::thread([io = worker->io.get()] { io->run(); });
        runtime->listener_.thread = std::thread([io = runtime->listener_.io.get()] { io->run(); });
    } catch (const std::system_error& e) {
        return std::unexpected(std::string("cannot start the runtime's worker threads: ") + e.what());
    }
    return runtime;
}

void Runtime::stop_accepting() {
    boost::asio::post(*listener_.io, [this] {
        if (stop_accepting_) stop_accepting_();
    });
}

boost::asio::io_context& Runtime::next_worker() {
    const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed) % workers_.size();
    return *workers_[i]->io;
}

Runtime::~Runtime() {
    listener_.work.reset();
    listener_.io->stop();
    if (listener_.thread.joinable()) listener_.thread.join();
    for (auto& worker : workers_) {
        worker->work.reset();
        worker->io->stop();
    }
    for (auto& worker : workers_)
        if (worker->thread.joinable()) worker->thread.join();
    // Requests still waiting for body budget go now, while every io_context they
    // belong to still exists; a grant from here on would post to a destroyed one.
    hub_->budget.close();
}

}  // namespace orvik
