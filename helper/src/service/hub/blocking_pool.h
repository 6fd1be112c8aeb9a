#pragma once
// The pool for blocking work: threads are started on demand up to a cap and end after
// an idle spell, so that one job stuck on a locked file never delays the others.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace orvik {

class BlockingPool {
public:
    // A job receives true when it runs, false when the pool drops it unrun (shutdown).
    using Job = std::move_only_function<void(bool run)>;

    static constexpr std::size_t kDefaultCap = 512;
    static constexpr std::chrono::seconds kDefaultIdle{10};

    explicit BlockingPool(std::size_t cap = kDefaultCap, std::chrono::milliseconds idle = kDefaultIdle);
    // A pool without threads: each job runs inside submit, on the caller's thread. For
    // a server driven on one thread with nothing left to chance (the in-memory fuzz
    // targets), whose jobs do not block.
    struct RunHere {};
    explicit BlockingPool(RunHere);
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    // Drops queued jobs (each is called with false) and waits for running ones to end.
    ~BlockingPool();

    void submit(Job job);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace orvik
