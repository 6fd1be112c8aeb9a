#pragma once
// A blocking read run on a thread of its own, so that the next block is read while the
// caller works on the current one: the POSIX counterpart of an overlapped ReadFile.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "support/digest_stream.h"

namespace orvik {

// `read(span)` yields std::expected<std::size_t, E>. start() hands one read to the
// thread; finish() waits for its result. The thread ends with the object. A block is
// hashed in some tens of microseconds, about as long as a sleeping thread takes to wake,
// so each side first yields for a while before it sleeps on the state.
template <class Read>
class ReadAhead {
public:
    using Result = decltype(std::declval<Read&>()(std::span<std::uint8_t>{}));

    explicit ReadAhead(Read& read) : read_(read), thread_([this] { run(); }) {}
    ~ReadAhead() {
        set(State::stop);
        thread_.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    void start(std::span<std::uint8_t> buffer) {
        request_ = buffer;
        set(State::requested);
    }
    Result finish() {
        await([](State s) { return s == State::done; });
        set(State::idle);
        return *std::exchange(result_, std::nullopt);
    }

private:
    enum class State { idle, requested, done, stop };
    static constexpr int kYields = 256;

    // The state is read without the lock while yielding; it is written, and slept on,
    // under the lock, so that no wake-up is lost.
    void set(State s) {
        {
            std::lock_guard lock(mutex_);
            state_.store(s, std::memory_order_release);
        }
        wake_.notify_all();
    }
    template <class Ready>
    State await(Ready ready) {
        State s = state_.load(std::memory_order_acquire);
        for (int i = 0; !ready(s) && i < kYields; ++i) {
            std::this_thread::yield();
            s = state_.load(std::memory_order_acquire);
        }
        if (ready(s)) return s;
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return ready(s = state_.load(std::memory_order_acquire)); });
        return s;
    }
    void run() {
        for (;;) {
            if (await([](State s) { return s == State::requested || s == State::stop; }) == State::stop) return;
            result_.emplace(read_(request_));
            set(State::done);
        }
    }

    Read& read_;
    std::span<std::uint8_t> request_;  // written before `requested`, read after it
    std::optional<Result> result_;     // written before `done`, read after it
    std::atomic<State> state_{State::idle};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;  // last: starts once the rest is ready
};

// The hashing loop over `read` with the reads on a thread of their own; one block after
// the other, on the calling thread, when no thread can be started.
template <class Read>
auto sha256_hex_of_reads_ahead(Read&& read) {
    using Reader = ReadAhead<std::remove_reference_t<Read>>;
    std::optional<Reader> reader;
    try {
        reader.emplace(read);
    } catch (const std::system_error&) {
        return sha256_hex_of_reads(read);
    }
    return sha256_hex_of_overlapped_reads(*reader);
}

}  // namespace orvik
