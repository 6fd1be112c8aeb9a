#include "service/hub/http/request_wait.h"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvik {

namespace asio = boost::asio;

RequestWait::RequestWait(asio::any_io_executor executor, Clock::time_point deadline)
    : state_(std::make_shared<State>(std::move(executor))), deadline_(deadline) {}

RequestWait::~RequestWait() { cancel(); }

asio::awaitable<std::optional<BodyBudget::Hold>> RequestWait::budget(BodyBudget& budget, std::size_t bytes) {
    State& state = *state_;
    if (state.cancelled) co_return std::nullopt;
    state.waiting = true;
    state.timer.expires_at(deadline_);
    // The grant may come on any thread: it goes to this executor, and finds the wait
    // there only if it is still waited for.
    ticket_ = budget.ask(bytes, [weak = std::weak_ptr<State>(state_),
                                 executor = state.timer.get_executor()](BodyBudget::Hold hold) mutable {
        asio::post(executor, [weak = std::move(weak), hold = std::move(hold)]() mutable {
            const std::shared_ptr<State> waiter = weak.lock();
            if (!waiter || !waiter->waiting) return;  // the hold goes back here
            waiter->granted = std::move(hold);
            waiter->timer.cancel();
        });
    });
    co_await state.timer.async_wait(asio::as_tuple(asio::use_awaitable));
    state.waiting = false;
    ticket_.cancel();
    std::optional<BodyBudget::Hold> granted = std::exchange(state.granted, std::nullopt);
    if (state.cancelled) co_return std::nullopt;
    co_return granted;
}

asio::awaitable<bool> RequestWait::until_woken() {
    State& state = *state_;
    if (!state.woken && !state.cancelled) {
        state.timer.expires_at(deadline_);
        co_await state.timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    co_return state.woken && !state.cancelled;
}

void RequestWait::wake() {
    state_->woken = true;
    state_->timer.cancel();
}

void RequestWait::at_deadline(std::function<void()> expired) {
    state_->timer.expires_at(deadline_);
    state_->timer.async_wait(
        [weak = std::weak_ptr<State>(state_), expired = std::move(expired)](const boost::system::error_code& ec) {
            const std::shared_ptr<State> state = weak.lock();
            if (!ec && state && !state->cancelled) expired();
        });
}

void RequestWait::cancel() {
    state_->cancelled = true;
    state_->waiting = false;
    state_->timer.cancel();
    ticket_.cancel();
    state_->granted.reset();
}

}  // namespace orvik
