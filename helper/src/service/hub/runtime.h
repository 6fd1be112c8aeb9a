#pragma once
// The asynchronous runtime: one io_context driven by worker threads, and the pool
// for blocking work that request handlers hand their long operations to.
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "service/hub/blocking_pool.h"

namespace orvik {

class Runtime {
public:
    // `threads` == 0: one worker per logical processor (at least one).
    static std::expected<std::unique_ptr<Runtime>, std::string> create(unsigned threads = 0);

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    // Stops the io_context, joins the workers, then lets the blocking pool go.
    ~Runtime();

    boost::asio::io_context& io() { return io_; }
    BlockingPool& blocking() { return pool_; }
    unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }

private:
    explicit Runtime(unsigned threads);

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    BlockingPool pool_;
    std::vector<std::thread> workers_;
};

}  // namespace orvik
