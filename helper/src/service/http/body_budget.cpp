#include "service/http/body_budget.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace orvik {

struct BodyBudget::State : std::enable_shared_from_this<BodyBudget::State> {
    struct Waiter {
        std::size_t bytes;
        Grant grant;
    };

    explicit State(std::size_t cap) : cap(cap) {}

    mutable std::mutex mutex;
    const std::size_t cap;
    std::size_t used = 0;
    bool closed = false;
    std::uint64_t next_id = 1;
    // By ticket number, which is the order of asking; a waiter leaves from anywhere.
    std::map<std::uint64_t, Waiter> waiters;

    // Under the lock: the waiters that now fit, front first, their bytes counted.
    std::vector<std::pair<Grant, std::size_t>> take_fitting() {
        std::vector<std::pair<Grant, std::size_t>> ready;
        while (!closed && !waiters.empty() && used + waiters.begin()->second.bytes <= cap) {
            Waiter& front = waiters.begin()->second;
            used += front.bytes;
            ready.emplace_back(std::move(front.grant), front.bytes);
            waiters.erase(waiters.begin());
        }
        return ready;
    }

    void hand_out(std::vector<std::pair<Grant, std::size_t>> ready) {
        for (auto& [grant, bytes] : ready) grant(Hold(shared_from_this(), bytes));
    }

    void give_back(std::size_t bytes) {
        std::vector<std::pair<Grant, std::size_t>> ready;
        {
            std::lock_guard lock(mutex);
            used -= bytes;
            ready = take_fitting();
        }
        hand_out(std::move(ready));
    }

    void leave(std::uint64_t id) {
        Grant dropped;
        std::vector<std::pair<Grant, std::size_t>> ready;
        {
            std::lock_guard lock(mutex);
            auto it = waiters.find(id);
            if (it == waiters.end()) return;
            const bool was_front = it == waiters.begin();
            dropped = std::move(it->second.grant);
            waiters.erase(it);
            // The next one may fit where the one that left did not.
            if (was_front) ready = take_fitting();
        }
        hand_out(std::move(ready));
        // `dropped` goes outside the lock: it may own a Hold of its own.
    }
};

BodyBudget::Hold& BodyBudget::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void BodyBudget::Hold::reset() {
    if (state_ && bytes_ > 0) state_->give_back(bytes_);
    state_.reset();
    bytes_ = 0;
}

BodyBudget::Ticket& BodyBudget::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
        id_ = other.id_;
    }
    return *this;
}

void BodyBudget::Ticket::cancel() {
    if (state_) state_->leave(id_);
    state_.reset();
}

BodyBudget::BodyBudget(std::size_t cap) : state_(std::make_shared<State>(std::max<std::size_t>(cap, 1))) {}

BodyBudget::~BodyBudget() { close(); }

BodyBudget::Ticket BodyBudget::ask(std::size_t bytes, Grant grant) {
    std::vector<std::pair<Grant, std::size_t>> ready;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return {};  // the grant is dropped unrun
        id = state_->next_id++;
        state_->waiters.emplace(id, State::Waiter{std::min(bytes, state_->cap), std::move(grant)});
        ready = state_->take_fitting();
    }
    state_->hand_out(std::move(ready));
    return Ticket(state_, id);
}

void BodyBudget::close() {
    std::map<std::uint64_t, State::Waiter> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        dropped.swap(state_->waiters);
    }
    // Destroyed outside the lock: a dropped grant may own a Hold of its own.
}

std::size_t BodyBudget::cap() const { return state_->cap; }

std::size_t BodyBudget::in_use() const {
    std::lock_guard lock(state_->mutex);
    return state_->used;
}

std::size_t BodyBudget::waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiters.size();
}

}  // namespace orvik
