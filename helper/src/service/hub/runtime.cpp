#include "service/hub/runtime.h"

#include <algorithm>
#include <system_error>

namespace orvik {

Runtime::Runtime(unsigned threads)
    : io_(static_cast<int>(threads)), work_(boost::asio::make_work_guard(io_)) {}

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::create(unsigned threads) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    std::unique_ptr<Runtime> runtime(new Runtime(threads));
    try {
        for (unsigned i = 0; i < threads; ++i) runtime->workers_.emplace_back([io = &runtime->io_] { io->run(); });
    } catch (const std::system_error& e) {
        return std::unexpected(std::string("cannot start the runtime's worker threads: ") + e.what());
    }
    return runtime;
}

Runtime::~Runtime() {
    work_.reset();
    io_.stop();
    for (std::thread& t : workers_) t.join();
}

}  // namespace orvik
