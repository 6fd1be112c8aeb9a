#include "service/http/request_wait.h"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/http/instance_net.h"

namespace orvik {

namespace asio = boost::asio;

template <class Net>
BasicRequestWait<Net>::BasicRequestWait(asio::any_io_executor executor, SteadyTime deadline)
    : state_(std::make_shared<State>(std::move(executor))), deadline_(deadline) {}

template <class Net>
BasicRequestWait<Net>::~BasicRequestWait() {
    cancel();
}

template <class Net>
asio::awaitable<std::optional<BodyBudget::Hold>> BasicRequestWait<Net>::budget(BodyBudget& budget, std::size_t bytes) {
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

template <class Net>
asio::awaitable<bool> BasicRequestWait<Net>::until_woken() {
    State& state = *state_;
    if (!state.woken && !state.cancelled) {
        state.timer.expires_at(deadline_);
        co_await state.timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    co_return state.woken && !state.cancelled;
}

template <class Net>
void BasicRequestWait<Net>::wake() {
    state_->woken = true;
    state_->timer.cancel();
}

template <class Net>
void BasicRequestWait<Net>::at_deadline(std::function<void()> expired) {
    state_->timer.expires_at(deadline_);
    state_->timer.async_wait(
        [weak = std::weak_ptr<State>(state_), expired = std::move(expired)](const boost::system::error_code& ec) {
            const std::shared_ptr<State> state = weak.lock();
            if (!ec && state && !state->cancelled) expired();
        });
}

template <class Net>
void BasicRequestWait<Net>::cancel() {
    state_->cancelled = true;
    state_->waiting = false;
    state_->timer.cancel();
    ticket_.cancel();
    state_->granted.reset();
}

template class BasicRequestWait<InstanceNet>;

}  // namespace orvik
