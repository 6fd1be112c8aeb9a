#pragma once
// What the server knows of each open connection: its phase and since when, for the
// time limits, and whether it has carried an accepted signed request, for choosing the
// connection to close when the cap is reached. The protocol layer sets the phase on
// the connection's executor; the worker's watchdog (worker_watchdog.h) checks it there,
// the registry reads it from the thread that makes room.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/io_context.hpp>

#include "service/http/body_budget.h"
#include "service/http/memory_trim.h"
#include "service/http/net.h"
#include "service/http/request.h"
#include "service/http/server_limits.h"
#include "service/http/worker_watchdog.h"

namespace orvik {

enum class Phase : std::uint8_t {
    idle,   // no request in progress, nothing of the next one received
    head,   // a request head has begun and is not complete
    body,   // a request body is being read
    write,  // an answer waits for the peer to take it (socket full, or HTTP/2 flow control)
    busy,   // a request is being served: no limit applies
};

template <class Net>
class BasicConnectionRegistry;

// Its fields have three owners: the protocol layer (the phase and since when, the
// reaction to a limit), the worker's watchdog (its queue entry and the limits it checks)
// and the registry (the list entry, whether signed). Each owner's are reachable only by
// it; `ended` the lease sets, the others read.
template <class Net>
struct BasicConnectionSlot {
    explicit BasicConnectionSlot(boost::asio::io_context::executor_type executor)
        : executor_(std::move(executor)),
          watchdog_(&boost::asio::use_service<BasicWorkerWatchdog<Net>>(executor_.context())) {
        touch();
    }

    std::atomic<Phase> phase{Phase::idle};
    std::atomic<SteadyTime::rep> since{0};
    // The protocol's reaction to a limit running out in the given phase, or, with
    // `evicted`, to the connection being closed to make room: then it must let go of
    // its socket at once, whatever it is doing. Set and called on the connection's
    // executor only, cleared when the connection ends.
    std::function<void(Phase phase, bool evicted)> expire;

    // A new phase, timed from now (but busy, which nothing times: no clock read); the
    // same phase again keeps its start. True when the phase changed. The watchdog looks
    // at least once per shortest limit, so a phase begun now is seen before its end.
    bool enter(Phase next) {
        if (phase.load(std::memory_order_relaxed) == next) return false;
        phase.store(next, std::memory_order_relaxed);
        if (next != Phase::busy) touch();
        return true;
    }
    // Restarts the current phase's clock (a body that is still arriving).
    void touch() { since.store(now().time_since_epoch().count(), std::memory_order_relaxed); }
    // Restarts it if the connection is in that phase.
    void progress(Phase in) {
        if (phase.load(std::memory_order_relaxed) == in) touch();
    }
    SteadyTime started() const { return SteadyTime(SteadyTime::duration(since.load(std::memory_order_relaxed))); }
    SteadyTime now() const { return watchdog_->now(); }
    // The connection's worker.
    const boost::asio::io_context::executor_type& executor() const { return executor_; }
    BasicWorkerWatchdog<Net>& watchdog() const { return *watchdog_; }
    bool ended() const { return ended_; }

private:
    friend class BasicWorkerWatchdog<Net>;
    friend class BasicConnectionRegistry<Net>;
    template <class>
    friend class BasicSlotLease;

    boost::asio::io_context::executor_type executor_;
    BasicWorkerWatchdog<Net>* watchdog_;
    bool ended_ = false;
    // The watchdog's, on the connection's executor.
    struct Watched {
        const ServerLimits* limits = nullptr;
        std::optional<typename BasicWorkerWatchdog<Net>::Queue::iterator> entry;
    } watched_;
    // The registry's, under its lock.
    struct Listed {
        typename std::list<std::shared_ptr<BasicConnectionSlot>>::iterator position;
        bool listed = false;
        bool trusted = false;  // has carried an accepted signed request
    } listed_;
};

// The open connections. To make room (at the cap, or when accepting finds no
// descriptor), the connection closed is the oldest one that has never carried an
// accepted signed request, whatever its phase; one that has carried one goes only when
// no other is left, and then the one idle longest. The app's connections are the
// signed ones: no client without the key can push them out.
template <class Net>
class BasicConnectionRegistry {
public:
    using Slot = BasicConnectionSlot<Net>;
    explicit BasicConnectionRegistry(std::size_t cap) : cap_(cap) {}

    // Adds the slot if there is room or a connection can make some (then `made_room`,
    // when given, is set); false when only busy signed connections are open and the new
    // one must be closed.
    bool admit(const std::shared_ptr<Slot>& slot, bool* made_room = nullptr);
    // Closes one connection as admit would, for an accept that found no descriptor;
    // false when there was none to close. `closed`, when given, runs on that
    // connection's executor once it has let go of its socket (never, if that executor
    // stops first).
    bool evict_one(std::function<void()> closed = {});
    // The slot's connection has carried an accepted signed request.
    void trust(Slot& slot);
    // Whether it has: on the connection's executor, the only one that marks it.
    static bool trusted(const Slot& slot) { return slot.listed_.trusted; }
    // Takes the slot off the list: the connections left open.
    std::size_t remove(Slot& slot);
    std::size_t size() const;

private:
    bool evict_locked(std::function<void()> closed = {});
    std::size_t open_locked() const { return fresh_.size() + trusted_.size(); }

    mutable std::mutex mutex_;
    const std::size_t cap_;
    // Each in the order of joining it: the front of `fresh_` is the oldest unsigned one.
    std::list<std::shared_ptr<Slot>> fresh_, trusted_;
};

// What every connection shares: the limits, the body budget, the registry, and when to
// give the memory of closed connections back.
template <class Net>
struct BasicHubState {
    explicit BasicHubState(ServerLimits limits)
        : limits(limits),
          budget(limits.body_budget),
          connections(limits.max_connections),
          trim(limits.many_connections, limits.few_connections) {}
    const ServerLimits limits;
    BodyBudget budget;
    BasicConnectionRegistry<Net> connections;
    TrimAfterCloses trim;
};

// Closes the connection (through slot->expire) when its phase outlasts its limit: the
// slot joins its worker's watchdog. Called on the connection's executor. `hub` is the
// one the slot's lease holds: it lives at least as long as the slot has not ended.
template <class Net>
void watch_connection(std::shared_ptr<BasicConnectionSlot<Net>> slot, const BasicHubState<Net>& hub) {
    BasicWorkerWatchdog<Net>& watchdog = slot->watchdog();
    watchdog.watch(std::move(slot), hub.limits);
}

// Marks the slot ended, takes it off its watchdog and leaves the registry: kept by the
// connection's task or object, so this happens however the connection ends. Moving it
// hands that over.
template <class Net>
class BasicSlotLease {
public:
    BasicSlotLease(std::shared_ptr<BasicHubState<Net>> hub, std::shared_ptr<BasicConnectionSlot<Net>> slot)
        : hub_(std::move(hub)), slot_(std::move(slot)) {}
    BasicSlotLease(BasicSlotLease&&) noexcept = default;
    BasicSlotLease& operator=(BasicSlotLease&&) = delete;
    BasicSlotLease(const BasicSlotLease&) = delete;
    BasicSlotLease& operator=(const BasicSlotLease&) = delete;
    ~BasicSlotLease();
    BasicConnectionSlot<Net>& slot() const { return *slot_; }
    BasicHubState<Net>& hub() const { return *hub_; }
    // The connection has carried an accepted signed request (see ConnectionRegistry).
    void trust() const {
        if (!BasicConnectionRegistry<Net>::trusted(*slot_)) hub_->connections.trust(*slot_);
    }
    // The same, for the routes, which know no Net.
    ConnectionTrust trust_handle() const {
        return ConnectionTrust{this, [](const void* lease) { static_cast<const BasicSlotLease*>(lease)->trust(); }};
    }

private:
    std::shared_ptr<BasicHubState<Net>> hub_;
    std::shared_ptr<BasicConnectionSlot<Net>> slot_;
};

using ConnectionSlot = BasicConnectionSlot<AsioNet>;
using ConnectionRegistry = BasicConnectionRegistry<AsioNet>;
using HubState = BasicHubState<AsioNet>;
using SlotLease = BasicSlotLease<AsioNet>;

}  // namespace orvik
