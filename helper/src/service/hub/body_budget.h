#pragma once
// The process-wide budget for buffered request bodies. A request sets aside its whole
// body's worth before reading any of it, so that requests never hold part of the
// budget each while all wait for more; those that find it spent wait in order of
// asking.
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

namespace orvik {

class BodyBudget {
    struct State;

public:
    // Bytes set aside; given back when destroyed.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept : state_(std::move(other.state_)), bytes_(std::exchange(other.bytes_, 0)) {}
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { reset(); }
        void reset();
        std::size_t bytes() const { return bytes_; }

    private:
        friend class BodyBudget;
        Hold(std::shared_ptr<State> state, std::size_t bytes) : state_(std::move(state)), bytes_(bytes) {}
        std::shared_ptr<State> state_;
        std::size_t bytes_ = 0;
    };

    explicit BodyBudget(std::size_t cap);
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;
    ~BodyBudget();

    // Completes with a Hold of `bytes` (of at most the whole budget) once that much is
    // free and every earlier request has had its share, on the handler's executor.
    template <class Token>
    auto acquire(std::size_t bytes, Token&& token) {
        auto initiate = [this](auto handler, std::size_t bytes) {
            enqueue(bytes, [handler = std::move(handler)](Hold hold) mutable {
                auto executor = boost::asio::get_associated_executor(handler);
                boost::asio::post(executor, [handler = std::move(handler), hold = std::move(hold)]() mutable {
                    std::move(handler)(std::move(hold));
                });
            });
        };
        return boost::asio::async_initiate<Token, void(Hold)>(std::move(initiate), token, bytes);
    }

    // Drops every waiting request unserved and grants nothing from now on: for the
    // runtime's shutdown, before the executors the grants would go to are gone.
    void close();

    std::size_t in_use() const;
    std::size_t waiting() const;

private:
    using Grant = std::move_only_function<void(Hold)>;
    void enqueue(std::size_t bytes, Grant grant);

    std::shared_ptr<State> state_;
};

}  // namespace orvik
