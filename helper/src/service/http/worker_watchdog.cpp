#include "service/http/worker_watchdog.h"

#include <algorithm>

#include "service/http/connection_slot.h"
#include "service/http/instance_net.h"

namespace orvik {

namespace {

std::chrono::milliseconds limit_of(Phase phase, const ServerLimits& limits) {
    switch (phase) {
        case Phase::idle: return limits.idle_time;
        case Phase::head: return limits.head_time;
        case Phase::body:
        case Phase::write: return limits.body_time;
        case Phase::busy: break;
    }
    return std::chrono::milliseconds::max();
}

std::chrono::milliseconds shortest(const ServerLimits& limits) {
    return std::min({limits.idle_time, limits.head_time, limits.body_time});
}

}  // namespace

template <class Net>
BasicWorkerWatchdog<Net>::BasicWorkerWatchdog(boost::asio::execution_context& context)
    : service(context), executor_(static_cast<boost::asio::io_context&>(context).get_executor()) {
    timer_.emplace(executor_);
}

template <class Net>
SteadyTime BasicWorkerWatchdog<Net>::now() const {
    return Net::now(*timer_);
}

// A new connection is checked first one shortest limit from now: its phase began now,
// so that no phase of it can end before then. No earlier check is queued later than
// that, so the timer needs moving only when the queue was empty.
template <class Net>
void BasicWorkerWatchdog<Net>::watch(std::shared_ptr<Slot> slot, const ServerLimits& limits) {
    if (stopped_) return;
    slot->watched_.limits = &limits;
    const SteadyTime first = now() + shortest(limits);
    queue(std::move(slot), first);
}

template <class Net>
void BasicWorkerWatchdog<Net>::forget(Slot& slot) {
    if (!slot.watched_.entry) return;
    const auto entry = *slot.watched_.entry;
    slot.watched_.entry.reset();
    queue_.erase(entry);  // may be the slot's last owner: nothing of it is used after
    // No connection left to watch: no wait either, so that an io_context with nothing
    // else to do runs out of work (a cancel costs no system call; the next arming does).
    if (queue_.empty() && armed_ && !checking_) {
        armed_.reset();
        timer_->cancel();
    }
}

template <class Net>
void BasicWorkerWatchdog<Net>::queue(std::shared_ptr<Slot> slot, SteadyTime when) {
    Slot& queued = *slot;
    queued.watched_.entry = queue_.emplace(when, std::move(slot));
    if (!checking_ && (!armed_ || when < *armed_)) arm();
}

template <class Net>
void BasicWorkerWatchdog<Net>::arm() {
    if (queue_.empty() || stopped_) return;
    const SteadyTime when = queue_.begin()->first;
    armed_ = when;
    timer_->expires_at(when);
    timer_->async_wait([this](const boost::system::error_code& ec) {
        if (ec == boost::asio::error::operation_aborted || stopped_) return;
        armed_.reset();
        check();
    });
}

// Each slot due is looked at: past its phase's limit it is closed (and its phase timed
// afresh, so that a protocol that lingers in the phase is not closed again at once);
// otherwise its next check is its phase's end, or one shortest limit on, whichever
// comes first: a phase begun meanwhile is seen before its own end.
template <class Net>
void BasicWorkerWatchdog<Net>::check() {
    checking_ = true;
    for (;;) {
        if (queue_.empty()) break;
        const auto first = queue_.begin();
        const SteadyTime now = this->now();
        if (first->first > now) break;
        std::shared_ptr<Slot> slot = std::move(first->second);
        queue_.erase(first);
        slot->watched_.entry.reset();
        if (slot->ended()) continue;
        const ServerLimits& limits = *slot->watched_.limits;
        SteadyTime next = now + shortest(limits);
        const Phase phase = slot->phase.load(std::memory_order_relaxed);
        if (phase != Phase::busy) {
            const auto deadline = slot->started() + limit_of(phase, limits);
            if (now >= deadline) {
                if (slot->expire) slot->expire(phase, false);
                slot->touch();
            } else {
                next = std::min(next, deadline);
            }
        }
        if (!slot->ended()) queue(std::move(slot), next);
    }
    checking_ = false;
    if (!armed_) arm();
}

template <class Net>
void BasicWorkerWatchdog<Net>::shutdown() {
    stopped_ = true;
    for (auto& [when, slot] : queue_) slot->watched_.entry.reset();
    Queue dropped;
    dropped.swap(queue_);
    timer_.reset();
    armed_.reset();
}

template class BasicWorkerWatchdog<InstanceNet>;

}  // namespace orvik
