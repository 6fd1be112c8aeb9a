#include "service/hub/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvik {

struct BlockingPool::State {
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable all_gone;
    std::deque<Job> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    std::size_t cap;
    std::chrono::milliseconds idle_time;
    bool stopping = false;
    bool run_here = false;
};

namespace {

// Each worker holds the state alive, so the pool may be gone before its last worker.
void pool_worker(std::shared_ptr<BlockingPool::State> s) {
    std::unique_lock lock(s->mutex);
    for (;;) {
        if (s->queue.empty() && !s->stopping) {
            ++s->idle;
            const bool woke =
                s->work_ready.wait_for(lock, s->idle_time, [&] { return !s->queue.empty() || s->stopping; });
            --s->idle;
            // wait_for returns the condition's value, so a job that arrives just at the timeout is
            // still taken.
            if (!woke) break;
        }
        if (s->stopping) break;
        BlockingPool::Job job = std::move(s->queue.front());
        s->queue.pop_front();
        lock.unlock();
        job(true);
        job = nullptr;  // the job's captures go before the lock is taken again
        lock.lock();
    }
    --s->threads;
    s->all_gone.notify_all();
}

}  // namespace

BlockingPool::BlockingPool(std::size_t cap, std::chrono::milliseconds idle) : state_(std::make_shared<State>()) {
    // With a cap of zero no thread would ever start.
    state_->cap = cap == 0 ? 1 : cap;
    state_->idle_time = idle;
}

BlockingPool::BlockingPool(RunHere) : BlockingPool(1) { state_->run_here = true; }

BlockingPool::~BlockingPool() {
    std::deque<Job> dropped;
    {
        std::unique_lock lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->queue);
        state_->work_ready.notify_all();
    }
    // Called without the lock, as a job may itself call submit, which takes it.
    for (Job& job : dropped) job(false);
    std::unique_lock lock(state_->mutex);
    state_->all_gone.wait(lock, [&] { return state_->threads == 0; });
}

void BlockingPool::submit(Job job) {
    if (state_->run_here) {
        job(true);
        return;
    }
    std::unique_lock lock(state_->mutex);
    if (state_->stopping) {
        lock.unlock();
        job(false);
        return;
    }
    state_->queue.push_back(std::move(job));
    if (state_->idle >= state_->queue.size() || state_->threads >= state_->cap) {
        state_->work_ready.notify_one();
        return;
    }
    ++state_->threads;
    try {
        std::thread(pool_worker, state_).detach();
    } catch (const std::system_error&) {
        // No new thread: an existing one will get to the job; with none, it cannot run.
        if (--state_->threads > 0) return;
        Job job_unrun = std::move(state_->queue.back());
        state_->queue.pop_back();
        lock.unlock();
        job_unrun(false);
    }
}

}  // namespace orvik
