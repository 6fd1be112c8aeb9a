#include "service/http/connection_slot.h"

#include <boost/asio/post.hpp>

#include "service/http/instance_net.h"
#include "service/http/memory_trim.h"

namespace orvik {

namespace asio = boost::asio;

// Under the lock. Off the list at once, so that it is neither counted nor chosen
// again; it closes on its own executor.
template <class Net>
bool BasicConnectionRegistry<Net>::evict_locked(std::function<void()> closed) {
    auto victim = fresh_.begin();
    if (victim == fresh_.end()) {
        // Only signed ones are left (the app's own, a few): the longest idle goes.
        victim = trusted_.end();
        for (auto it = trusted_.begin(); it != trusted_.end(); ++it) {
            if ((*it)->phase.load(std::memory_order_relaxed) != Phase::idle) continue;
            if (victim == trusted_.end() || (*it)->started() < (*victim)->started()) victim = it;
        }
        if (victim == trusted_.end()) return false;
    }
    std::shared_ptr<Slot> chosen = *victim;
    chosen->listed = false;
    (chosen->trusted ? trusted_ : fresh_).erase(victim);
    asio::post(chosen->timer.get_executor(), [chosen, closed = std::move(closed)] {
        if (!chosen->ended && chosen->expire) chosen->expire(chosen->phase.load(std::memory_order_relaxed), true);
        if (closed) closed();
    });
    return true;
}

template <class Net>
bool BasicConnectionRegistry<Net>::admit(const std::shared_ptr<Slot>& slot) {
    std::lock_guard lock(mutex_);
    if (open_locked() >= cap_ && !evict_locked()) return false;
    slot->position = fresh_.insert(fresh_.end(), slot);
    slot->listed = true;
    peak_ = std::max(peak_, open_locked());
    return true;
}

template <class Net>
bool BasicConnectionRegistry<Net>::evict_one(std::function<void()> closed) {
    std::lock_guard lock(mutex_);
    return evict_locked(std::move(closed));
}

template <class Net>
void BasicConnectionRegistry<Net>::trust(Slot& slot) {
    std::lock_guard lock(mutex_);
    if (slot.trusted) return;
    slot.trusted = true;
    if (slot.listed) trusted_.splice(trusted_.end(), fresh_, slot.position);
}

template <class Net>
bool BasicConnectionRegistry<Net>::remove(Slot& slot) {
    std::lock_guard lock(mutex_);
    if (slot.listed) {
        (slot.trusted ? trusted_ : fresh_).erase(slot.position);
        slot.listed = false;
    }
    const std::size_t open = open_locked();
    if (open > peak_ / 2 || (peak_ < many_ && !halving_)) return false;
    peak_ = open;
    halving_ = peak_ > few_;
    return true;
}

template <class Net>
std::size_t BasicConnectionRegistry<Net>::size() const {
    std::lock_guard lock(mutex_);
    return open_locked();
}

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

}  // namespace

// Wakes at the current phase's deadline, or sooner, once per shortest limit: rather
// than re-arming on every change, a phase that began since is seen before its own
// deadline, which then sets the next wake-up.
template <class Net>
void watch_connection(std::shared_ptr<BasicConnectionSlot<Net>> slot, const BasicHubState<Net>& hub) {
    const ServerLimits& limits = hub.limits;
    const auto shortest = std::min({limits.idle_time, limits.head_time, limits.body_time});
    SteadyTime wake;
    for (;;) {
        if (slot->ended) return;
        const Phase phase = slot->phase.load(std::memory_order_relaxed);
        const auto now = slot->now();
        wake = now + shortest;
        if (phase == Phase::busy) break;
        const auto deadline = slot->started() + limit_of(phase, limits);
        if (now < deadline) {
            wake = std::min(wake, deadline);
            break;
        }
        if (slot->expire) slot->expire(phase, false);
        slot->touch();  // not again at once if the protocol lingers in this phase
    }
    BasicConnectionSlot<Net>& watched = *slot;
    watched.timer.expires_at(wake);
    // The wait holds the slot but not the hub, whose lease ends only after marking the
    // slot ended: a smaller pending wait on every idle connection.
    watched.timer.async_wait([slot = std::move(slot), hub = &hub](const boost::system::error_code&) mutable {
        if (!slot->ended) watch_connection(std::move(slot), *hub);
    });
}

template <class Net>
BasicSlotLease<Net>::~BasicSlotLease() {
    if (!slot_) return;  // moved from
    slot_->ended = true;
    slot_->expire = nullptr;
    slot_->timer.cancel();
    // Once the handlers already queued have run: among them the cancelled watchdogs of
    // the connections that closed just now, which hold their slots till then.
    if (hub_->connections.remove(*slot_)) asio::post(slot_->timer.get_executor(), [] { return_free_memory(); });
}

template class BasicConnectionRegistry<InstanceNet>;
template class BasicSlotLease<InstanceNet>;
template void watch_connection(std::shared_ptr<BasicConnectionSlot<InstanceNet>>, const BasicHubState<InstanceNet>&);

}  // namespace orvik
