#pragma once
// The asynchronous runtime: one single-threaded io_context per worker thread, one more
// with a thread of its own for the listener, and the pool for blocking work that
// request handlers hand their long operations to. Connections are spread over the
// workers; each one's handlers then run on one thread, with no strand and no handler
// queue shared with the other workers.
#include <atomic>
#include <cstddef>
#include <expected>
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

    // Where the acceptor and the accept loop live: not a worker's. Accepting registers
    // each socket with its worker's reactor, whose per-socket state (with Asio's
    // reactors) is pooled for the life of the io_context; made on a thread that
    // allocates little else, that state stays packed together in the allocator's
    // arena of that thread, and the memory of closed connections around it can go
    // back to the system. (The Windows I/O completion port keeps no such state.)
    boost::asio::io_context& io() { return *listener_.io; }
    // The next worker in turn, for a newly accepted connection. It runs one handler at
    // a time, so it serialises the connection like a strand would.
    boost::asio::io_context& next_worker();
    // Where the listener thread allocates the hand-over of each accepted connection to
    // its worker: blocks reused from a few chunks, rather than heap blocks that would
    // lie between the reactor's pooled state and keep those pages from the system.
    std::pmr::memory_resource& handoffs() { return handoffs_; }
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
    // Before the workers, so it goes after them: a hand-over still queued in a worker
    // is destroyed with that worker's io_context, and gives its block back here.
    std::pmr::synchronized_pool_resource handoffs_{std::pmr::pool_options{64, 512}};
    std::vector<std::unique_ptr<Worker>> workers_;
    Worker listener_;
    std::atomic<std::size_t> next_{0};
    // Declared last, so it goes first: jobs it drops still post to live io_contexts.
    BlockingPool pool_;
};

}  // namespace orvik
