#pragma once
// A body-reading request's waits, on its connection's executor: for its share of the
// body budget, then (HTTP/2) for the rest of its body. Each ends at the request's
// deadline, or at once when the request or its connection ends (cancel). Nothing here
// keeps a connection alive: a grant that arrives after its request has gone is given
// straight back.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "service/http/body_budget.h"
#include "service/http/net.h"

namespace orvik {

// `Net` (net.h) gives the timer, and with it the clock.
template <class Net>
class BasicRequestWait {
public:
    BasicRequestWait(boost::asio::any_io_executor executor, SteadyTime deadline);
    BasicRequestWait(const BasicRequestWait&) = delete;
    BasicRequestWait& operator=(const BasicRequestWait&) = delete;
    ~BasicRequestWait();

    // The hold of `bytes`, or nothing when the deadline passed or cancel() came first.
    boost::asio::awaitable<std::optional<BodyBudget::Hold>> budget(BodyBudget& budget, std::size_t bytes);
    // Until wake(), cancel() or the deadline: true when woken.
    boost::asio::awaitable<bool> until_woken();
    void wake();
    // Calls `expired` at the deadline unless cancel() comes first; for a read that the
    // caller ends itself. Not together with the waits above.
    void at_deadline(std::function<void()> expired);
    // Ends the current wait and every later one; holds granted meanwhile go back.
    void cancel();
    bool cancelled() const { return state_->cancelled; }

private:
    struct State {
        explicit State(boost::asio::any_io_executor executor) : timer(std::move(executor)) {}
        typename Net::RequestTimer timer;
        std::optional<BodyBudget::Hold> granted;
        bool waiting = false;  // for a grant: one that comes otherwise goes back
        bool woken = false;
        bool cancelled = false;
    };
    std::shared_ptr<State> state_;
    BodyBudget::Ticket ticket_;
    SteadyTime deadline_;
};

using RequestWait = BasicRequestWait<AsioNet>;

}  // namespace orvik
