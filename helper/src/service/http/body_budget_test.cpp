// The body budget's queue and a request's wait on it: order of asking, leaving the
// queue from anywhere, grants that come after their request has gone, and many threads
// asking and giving back at once (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "service/http/body_budget.h"
#include "service/http/request_wait.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Keeps what each grant handed over, by ticket.
struct Granted {
    std::vector<std::optional<BodyBudget::Hold>> holds;
    BodyBudget::Grant into(std::size_t i) {
        if (holds.size() <= i) holds.resize(i + 1);
        return [this, i](BodyBudget::Hold hold) { holds[i] = std::move(hold); };
    }
    bool has(std::size_t i) const { return i < holds.size() && holds[i].has_value(); }
};

TEST(BodyBudgetQueue, GrantsInOrderOfAskingAndAWaiterThatLeavesLetsTheNextIn) {
    BodyBudget budget(100);
    Granted got;
    BodyBudget::Ticket first = budget.ask(60, got.into(0));
    BodyBudget::Ticket big = budget.ask(80, got.into(1));
    BodyBudget::Ticket small = budget.ask(10, got.into(2));
    EXPECT_TRUE(got.has(0));
    // The small one fits, but waits its turn behind the big one.
    EXPECT_FALSE(got.has(1));
    EXPECT_FALSE(got.has(2));
    EXPECT_EQ(budget.waiting(), 2u);

    big.cancel();
    EXPECT_TRUE(got.has(2));
    EXPECT_FALSE(got.has(1));
    EXPECT_EQ(budget.in_use(), 70u);

    got.holds.clear();  // every hold given back
    EXPECT_EQ(budget.in_use(), 0u);
    EXPECT_EQ(budget.waiting(), 0u);
}

TEST(BodyBudgetQueue, ATicketDestroyedDropsItsGrantAndCloseDropsEveryWaiter) {
    BodyBudget budget(100);
    Granted got;
    BodyBudget::Ticket all = budget.ask(100, got.into(0));
    { BodyBudget::Ticket gone = budget.ask(50, got.into(1)); }
    BodyBudget::Ticket kept = budget.ask(50, got.into(2));
    EXPECT_EQ(budget.waiting(), 1u);
    budget.close();
    EXPECT_EQ(budget.waiting(), 0u);
    got.holds[0].reset();
    EXPECT_FALSE(got.has(1));
    EXPECT_FALSE(got.has(2));
    BodyBudget::Ticket late = budget.ask(1, got.into(3));
    EXPECT_FALSE(got.has(3));
    EXPECT_EQ(budget.in_use(), 0u);
}

TEST(BodyBudgetQueue, ManyThreadsAskCancelAndGiveBack) {
    BodyBudget budget(1000);
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            for (int i = 0; i < 2000; ++i) {
                auto hold = std::make_shared<std::optional<BodyBudget::Hold>>();
                BodyBudget::Ticket ticket = budget.ask(1 + random() % 400, [&, hold](BodyBudget::Hold h) {
                    ++granted;
                    *hold = std::move(h);  // given back when the last copy goes
                });
                if (random() % 2) ticket.cancel();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_GT(granted.load(), 0);
    EXPECT_EQ(budget.in_use(), 0u);
    EXPECT_EQ(budget.waiting(), 0u);
}

// RequestWait on one io_context, as a connection's executor runs it.
struct WaitFixture {
    asio::io_context io;
    BodyBudget budget{100};

    template <class Body>
    auto run(Body body) {
        auto done = asio::co_spawn(io, std::move(body), asio::use_future);
        io.run_for(5s);
        return done.get();
    }
};

TEST(RequestWaitTest, TheBudgetWaitEndsAtTheDeadlineAndALateGrantGoesBack) {
    WaitFixture f;
    Granted got;
    BodyBudget::Ticket all = f.budget.ask(100, got.into(0));
    const auto started = std::chrono::steady_clock::now();
    const bool held = f.run([&]() -> asio::awaitable<bool> {
        RequestWait wait(f.io.get_executor(), std::chrono::steady_clock::now() + 50ms);
        co_return (co_await wait.budget(f.budget, 10)).has_value();
    });
    EXPECT_FALSE(held);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
    EXPECT_EQ(f.budget.waiting(), 0u);
    got.holds.clear();
    EXPECT_EQ(f.budget.in_use(), 0u);
}

TEST(RequestWaitTest, CancelEndsTheWaitAndAGrantOnItsWayIsGivenBack) {
    WaitFixture f;
    Granted got;
    BodyBudget::Ticket all = f.budget.ask(100, got.into(0));
    std::optional<RequestWait> wait;
    wait.emplace(f.io.get_executor(), std::chrono::steady_clock::now() + 10s);
    auto held = asio::co_spawn(
        f.io, [&]() -> asio::awaitable<bool> { co_return (co_await wait->budget(f.budget, 10)).has_value(); },
        asio::use_future);
    f.io.poll();  // the coroutine waits in the queue
    ASSERT_EQ(f.budget.waiting(), 1u);
    // The budget frees up and, in the same handler, the request goes: the grant is
    // posted to an executor where nobody waits for it any more.
    got.holds.clear();
    wait->cancel();
    f.io.run_for(5s);
    EXPECT_FALSE(held.get());
    wait.reset();
    EXPECT_EQ(f.budget.in_use(), 0u);
    EXPECT_EQ(f.budget.waiting(), 0u);
}

TEST(RequestWaitTest, WakeEndsTheBodyWaitBeforeTheDeadline) {
    WaitFixture f;
    RequestWait wait(f.io.get_executor(), std::chrono::steady_clock::now() + 10s);
    asio::post(f.io, [&] { wait.wake(); });
    EXPECT_TRUE(f.run([&]() -> asio::awaitable<bool> { co_return co_await wait.until_woken(); }));
}

}  // namespace
}  // namespace orvik
