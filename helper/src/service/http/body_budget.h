#pragma once
// The process-wide budget for buffered request bodies. A request sets aside its whole
// body's worth before reading any of it, so that requests never hold part of the
// budget each while all wait for more; those that find it spent wait in order of
// asking, each until it leaves the queue.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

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

    using Grant = std::move_only_function<void(Hold)>;

    // A request's place in the queue. Leaving it (cancel, or destruction) drops its
    // grant unrun; a grant already on its way runs all the same, so the receiver checks
    // that it still wants the hold.
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept : state_(std::move(other.state_)), id_(other.id_) {}
        Ticket& operator=(Ticket&& other) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket() { cancel(); }
        void cancel();

    private:
        friend class BodyBudget;
        Ticket(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
        std::shared_ptr<State> state_;
        std::uint64_t id_ = 0;
    };

    explicit BodyBudget(std::size_t cap);
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;
    ~BodyBudget();

    // Calls `grant` with a Hold of `bytes` (of at most the whole budget) once that much
    // is free and every earlier request has had its share: at once, inside this call,
    // when it fits now; otherwise on the thread that gives back the bytes it needed.
    Ticket ask(std::size_t bytes, Grant grant);

    // Drops every waiting request unserved and grants nothing from now on: for the
    // runtime's shutdown, before the executors the grants would go to are gone.
    void close();

    std::size_t cap() const;
    std::size_t in_use() const;
    std::size_t waiting() const;

private:
    std::shared_ptr<State> state_;
};

}  // namespace orvik
