#pragma once
// The asynchronous runtime: one single-threaded io_context per worker thread, one more
// with a thread of its own for the listener, and the pool for blocking work that
// request handlers hand their long operations to. Connections are spread over the
// workers; each one's handlers then run on one thread, with no strand and no handler
// queue shared with the other workers.
#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <memory_resource>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "service/hub/blocking_pool.h"
#include "service/http/connection_slot.h"
#include "service/http/server_limits.h"

namespace orvik {

class Runtime {
public:
    // `threads` == 0: one worker per logical processor (at least one). `limits` are the
    // HTTP layer's (the production values unless a test sets its own); their connection
    // cap is lowered below the descriptor limit in force (see connection_cap), so a
    // caller raises that limit first (raise_descriptor_limit).
    static std::expected<std::unique_ptr<Runtime>, std::string> create(unsigned threads = 0, ServerLimits limits = {});

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    // Stops every io_context, joins the workers, then lets the blocking pool go.
    ~Runtime();

    // Where the acceptor and the accept loop live: not a worker's. Where the listener
    // thread accepts (Windows), each socket goes to its worker's completion port.
    // On Linux the workers accept, and the loop only waits here to stop them.
    boost::asio::io_context& io() { return *listener_.io; }
    // The next worker in turn, for a newly accepted connection. It runs one handler at
    // a time, so it serialises the connection like a strand would.
    boost::asio::io_context& next_worker();
    // Worker i, below worker_count().
    boost::asio::io_context& worker(unsigned i) { return *workers_[i]->io; }
    // Where the listener thread allocates the hand-over of each accepted connection to
    // its worker (Windows): blocks reused from a few chunks, rather than heap blocks.
    std::pmr::memory_resource& handoffs() { return handoffs_; }
    BlockingPool& blocking() { return pool_; }
    // Ends the accept loop: from any thread; it runs on io(). The loop sets what does
    // that (on io(), cleared when it ends).
    void stop_accepting();
    void on_stop_accepting(std::function<void()> stop) { stop_accepting_ = std::move(stop); }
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
    // Before the workers, so it goes after them: a hand-over still queued in a worker
    // is destroyed with that worker's io_context, and gives its block back here.
    std::pmr::synchronized_pool_resource handoffs_{std::pmr::pool_options{64, 512}};
    std::vector<std::unique_ptr<Worker>> workers_;
    Worker listener_;
    std::atomic<std::size_t> next_{0};
    std::function<void()> stop_accepting_;  // on io() only
    // Declared last, so it goes first: jobs it drops still post to live io_contexts.
    BlockingPool pool_;
};

}  // namespace orvik
