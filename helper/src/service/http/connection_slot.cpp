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
    chosen->listed_.listed = false;
    (chosen->listed_.trusted ? trusted_ : fresh_).erase(victim);
    asio::post(chosen->executor(), [chosen, closed = std::move(closed)] {
        if (!chosen->ended() && chosen->expire) chosen->expire(chosen->phase.load(std::memory_order_relaxed), true);
        if (closed) closed();
    });
    return true;
}

template <class Net>
bool BasicConnectionRegistry<Net>::admit(const std::shared_ptr<Slot>& slot, bool* made_room) {
    std::lock_guard lock(mutex_);
    if (open_locked() >= cap_) {
        if (!evict_locked()) return false;
        if (made_room) *made_room = true;
    }
    slot->listed_.position = fresh_.insert(fresh_.end(), slot);
    slot->listed_.listed = true;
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
    if (slot.listed_.trusted) return;
    slot.listed_.trusted = true;
    if (slot.listed_.listed) trusted_.splice(trusted_.end(), fresh_, slot.listed_.position);
}

template <class Net>
std::size_t BasicConnectionRegistry<Net>::remove(Slot& slot) {
    std::lock_guard lock(mutex_);
    if (slot.listed_.listed) {
        (slot.listed_.trusted ? trusted_ : fresh_).erase(slot.listed_.position);
        slot.listed_.listed = false;
    }
    return open_locked();
}

template <class Net>
std::size_t BasicConnectionRegistry<Net>::size() const {
    std::lock_guard lock(mutex_);
    return open_locked();
}

template <class Net>
BasicSlotLease<Net>::~BasicSlotLease() {
    if (!slot_) return;  // moved from
    slot_->ended_ = true;
    slot_->expire = nullptr;
    slot_->watchdog().forget(*slot_);
    // Once the handlers already queued have run: among them those of the connections
    // that closed just now, which hold their memory till then.
    if (hub_->trim.closed(hub_->connections.remove(*slot_)))
        asio::post(slot_->executor(), [] { return_free_memory(); });
}

template class BasicConnectionRegistry<InstanceNet>;
template class BasicSlotLease<InstanceNet>;

}  // namespace orvik
