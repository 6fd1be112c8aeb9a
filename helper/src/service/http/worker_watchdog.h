#pragma once
// The time limits of every connection on one worker, checked by one timer: a connection
// costs the watchdog an entry in its queue when it starts and again at most once per
// shortest limit, never a timer of its own or a re-arming per request.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>

#include "service/http/net.h"
#include "service/http/server_limits.h"

namespace orvik {

template <class Net>
struct BasicConnectionSlot;

// One per io_context (an Asio service): found from the executor, used on its thread only.
template <class Net>
class BasicWorkerWatchdog : public boost::asio::execution_context::service {
public:
    using key_type = BasicWorkerWatchdog;
    using Slot = BasicConnectionSlot<Net>;
    using Queue = std::multimap<SteadyTime, std::shared_ptr<Slot>>;
    static inline boost::asio::execution_context::id id;

    explicit BasicWorkerWatchdog(boost::asio::execution_context& context);

    // Checks the slot's phases against `limits` (the hub's, which live at least as long
    // as the slot has not ended) until forget().
    void watch(std::shared_ptr<Slot> slot, const ServerLimits& limits);
    // The slot's connection has ended: no more checks, and the queue lets it go.
    void forget(Slot& slot);
    SteadyTime now() const;
    std::size_t watched() const { return queue_.size(); }

private:
    void shutdown() override;
    // Queues the slot's next check at `when`, and moves the timer earlier if need be.
    void queue(std::shared_ptr<Slot> slot, SteadyTime when);
    // Checks every slot due, closes those past their limit, sets the next wake-up.
    void check();
    void arm();

    boost::asio::io_context::executor_type executor_;
    // Reset in shutdown(): the timer's own service may be destroyed before this one.
    std::optional<typename Net::Timer> timer_;
    std::optional<SteadyTime> armed_;  // the timer's expiry while a wait is pending
    Queue queue_;
    bool checking_ = false;  // check() arms the timer once, at its end
    bool stopped_ = false;
};

}  // namespace orvik
