#include "service/hub/connection_slot.h"

#include <boost/asio/post.hpp>

#include "service/hub/memory_trim.h"

namespace orvik {

namespace asio = boost::asio;

bool ConnectionRegistry::admit(const std::shared_ptr<ConnectionSlot>& slot) {
    std::lock_guard lock(mutex_);
    if (slots_.size() >= cap_) {
        auto victim = slots_.end();
        for (auto it = slots_.begin(); it != slots_.end(); ++it) {
            if ((*it)->phase.load(std::memory_order_relaxed) != Phase::idle) continue;
            if (victim == slots_.end() || (*it)->started() < (*victim)->started()) victim = it;
        }
        if (victim == slots_.end()) return false;
        // Off the list at once, so that it is neither counted nor chosen again; it
        // closes on its own executor, unless a request has begun there meanwhile.
        std::shared_ptr<ConnectionSlot> chosen = *victim;
        chosen->listed = false;
        slots_.erase(victim);
        asio::post(chosen->timer.get_executor(), [chosen] {
            if (!chosen->ended && chosen->expire && chosen->phase.load(std::memory_order_relaxed) == Phase::idle)
                chosen->expire(Phase::idle);
        });
    }
    slot->position = slots_.insert(slots_.end(), slot);
    slot->listed = true;
    peak_ = std::max(peak_, slots_.size());
    return true;
}

bool ConnectionRegistry::remove(ConnectionSlot& slot) {
    std::lock_guard lock(mutex_);
    if (slot.listed) {
        slots_.erase(slot.position);
        slot.listed = false;
    }
    if (slots_.size() > peak_ / 2 || (peak_ < kManyConnections && !halving_)) return false;
    peak_ = slots_.size();
    halving_ = peak_ > kFewConnections;
    return true;
}

std::size_t ConnectionRegistry::size() const {
    std::lock_guard lock(mutex_);
    return slots_.size();
}

namespace {

std::chrono::milliseconds limit_of(Phase phase, const ServerLimits& limits) {
    switch (phase) {
        case Phase::idle: return limits.idle_time;
        case Phase::head: return limits.head_time;
        case Phase::body: return limits.body_time;
        case Phase::busy: break;
    }
    return std::chrono::milliseconds::max();
}

}  // namespace

// Wakes at the current phase's deadline rather than re-arming on every change: a
// phase that has moved on since just sets the next wake-up.
void watch_connection(std::shared_ptr<ConnectionSlot> slot, const HubState& hub) {
    const ServerLimits& limits = hub.limits;
    const auto shortest = std::min({limits.idle_time, limits.head_time, limits.body_time});
    ConnectionSlot::Clock::time_point wake;
    for (;;) {
        if (slot->ended) return;
        const Phase phase = slot->phase.load(std::memory_order_relaxed);
        const auto now = ConnectionSlot::Clock::now();
        wake = now + shortest;
        if (phase == Phase::busy) break;
        const auto deadline = slot->started() + limit_of(phase, limits);
        if (now < deadline) {
            wake = deadline;
            break;
        }
        if (slot->expire) slot->expire(phase);
        slot->touch();  // not again at once if the protocol lingers in this phase
    }
    ConnectionSlot& watched = *slot;
    watched.timer.expires_at(wake);
    // The wait holds the slot but not the hub, whose lease ends only after marking the
    // slot ended: a smaller pending wait on every idle connection.
    watched.timer.async_wait([slot = std::move(slot), hub = &hub](const boost::system::error_code&) mutable {
        if (!slot->ended) watch_connection(std::move(slot), *hub);
    });
}

SlotLease::~SlotLease() {
    if (!slot_) return;  // moved from
    slot_->ended = true;
    slot_->expire = nullptr;
    slot_->timer.cancel();
    // Once the handlers already queued have run: among them the cancelled watchdogs of
    // the connections that closed just now, which hold their slots till then.
    if (hub_->connections.remove(*slot_)) asio::post(slot_->timer.get_executor(), [] { return_free_memory(); });
}

}  // namespace orvik
