#pragma once
// The asynchronous runtime: one single-threaded io_context per worker thread, and the
// pool for blocking work that request handlers hand their long operations to.
// Connections are spread over the workers; each one's handlers then run on one thread,
// with no strand and no handler queue shared with the other workers.
#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "service/hub/blocking_pool.h"
#include "service/hub/connection_slot.h"
#include "service/hub/server_limits.h"

namespace orvik {

class Runtime {
public:
    // `threads` == 0: one worker per logical processor (at least one). `limits` are the
    // HTTP layer's (the production values unless a test sets its own).
    static std::expected<std::unique_ptr<Runtime>, std::string> create(unsigned threads = 0,
                                                                       ServerLimits limits = {});

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    // Stops every io_context, joins the workers, then lets the blocking pool go.
    ~Runtime();

    // The first worker's io_context: where the acceptor and the accept loop live.
    boost::asio::io_context& io() { return *workers_.front()->io; }
    // The next worker in turn, for a newly accepted connection. Its executor runs one
    // handler at a time, so it serialises the connection like a strand would.
    boost::asio::any_io_executor next_worker();
    BlockingPool& blocking() { return pool_; }
    // The limits, the body budget and the open connections, shared by every connection.
    const std::shared_ptr<HubState>& hub() const { return hub_; }
    unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }

private:
    struct Worker {
        // Concurrency hint 1: one thread runs it; posts from others stay safe.
        std::unique_ptr<boost::asio::io_context> io = std::make_unique<boost::asio::io_context>(1);
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work =
            boost::asio::make_work_guard(*io);
        std::thread thread;
    };

    Runtime(unsigned threads, ServerLimits limits);

    std::shared_ptr<HubState> hub_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::atomic<std::size_t> next_{0};
    // Declared last, so it goes first: jobs it drops still post to live io_contexts.
    BlockingPool pool_;
};

}  // namespace orvik
