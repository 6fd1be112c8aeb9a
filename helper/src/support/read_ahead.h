#pragma once
// Blocking reads run on a thread of their own, several blocks ahead of the caller, so
// that the next blocks are read while the caller works on the current one.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "support/digest_stream.h"

namespace orvik {

// Blocks of kDigestChunk bytes in flight between the reader and the caller. One block
// ahead is not enough: beside the hasher a read of cached data takes from a third of the
// hashing's time to all of it, and the buffer it fills would be the one the hasher's
// cache still holds. Sixteen blocks (1 MiB) let the fast reads make up for slow ones.
inline constexpr std::size_t kAheadBlocks = 16;

// `read(span)` yields std::expected<std::size_t, E>: the bytes read, 0 at the end. The
// thread reads block after block into a ring of kAheadBlocks buffers, and stops at the
// end, at the first error, or when the object goes. next() is the blocks interface of
// sha256_hex_of_blocks.
template <class Read>
class ReadAhead {
public:
    using Result = decltype(std::declval<Read&>()(std::span<std::uint8_t>{}));
    using Error = typename Result::error_type;

    explicit ReadAhead(Read& read)
        : read_(read),
          buffers_(std::make_unique_for_overwrite<std::uint8_t[]>(kAheadBlocks * kDigestChunk)),
          thread_([this] { run(); }) {}
    ~ReadAhead() {
        stop_.store(true);
        wake(reader_sleeps_);
        thread_.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next block, empty at the end; valid until the next call. After the end or an
    // error, every call yields it again.
    std::expected<std::span<const std::uint8_t>, Error> next() {
        if (!last_) {
            free_block();
            await(caller_sleeps_, [&] { return filled_.load() > taken_; });
            const Result& got = results_[taken_ % kAheadBlocks];
            if (!got || *got == 0) last_ = got;
            if (!last_) return block(taken_++).first(*got);
        }
        if (!*last_) return std::unexpected(last_->error());
        return std::span<const std::uint8_t>{};
    }

private:
    // A block is yielded once; the caller gives it back by asking for the next one. The
    // reader, once out of room, waits until half the ring is free, so that it is woken
    // once per half ring rather than once per block.
    static constexpr std::size_t kRefill = kAheadBlocks / 2;
    static constexpr std::chrono::milliseconds kSpin{2};

    std::span<std::uint8_t> block(std::size_t n) const {
        return {buffers_.get() + (n % kAheadBlocks) * kDigestChunk, kDigestChunk};
    }
    void free_block() {
        freed_.store(taken_);
        if (taken_ % kRefill == 0) wake(reader_sleeps_);
    }
    void run() {
        for (std::size_t n = 0;; ++n) {
            if (n - freed_.load() == kAheadBlocks) {
                await(reader_sleeps_, [&] { return stop_.load() || n - freed_.load() <= kAheadBlocks - kRefill; });
            }
            if (stop_.load()) return;
            Result& got = results_[n % kAheadBlocks];
            got = read_(block(n));
            const bool last = !got || *got == 0;
            filled_.store(n + 1);
            wake(caller_sleeps_);
            if (last) return;
        }
    }

    // Each side first yields for up to kSpin, then sleeps. A block is hashed in some tens
    // of microseconds and half the ring in some hundreds, while waking a sleeping thread
    // on a virtual machine can take as long: the reader that slept through every refill
    // made the hasher wait for a quarter of its time.
    // The counters are sequentially consistent: a side marks that it sleeps before it
    // tests its condition again, and the other side stores before it tests the mark, so
    // one of them sees the other and no wake-up is lost.
    template <class Ready>
    void await(std::atomic<bool>& sleeps, Ready ready) {
        const auto until = std::chrono::steady_clock::now() + kSpin;
        while (!ready()) {
            if (std::chrono::steady_clock::now() > until) break;
            std::this_thread::yield();
        }
        if (ready()) return;
        std::unique_lock lock(mutex_);
        sleeps.store(true);
        wake_.wait(lock, ready);
        sleeps.store(false);
    }
    void wake(const std::atomic<bool>& sleeps) {
        if (!sleeps.load()) return;
        { std::lock_guard lock(mutex_); }
        wake_.notify_all();
    }

    Read& read_;
    const std::unique_ptr<std::uint8_t[]> buffers_;
    std::array<Result, kAheadBlocks> results_{};  // slot n % kAheadBlocks: written before filled_ > n
    std::atomic<std::size_t> filled_{0};          // blocks read; written by the reader
    std::atomic<std::size_t> freed_{0};           // blocks given back; written by the caller
    std::atomic<bool> stop_{false};
    std::atomic<bool> reader_sleeps_{false};
    std::atomic<bool> caller_sleeps_{false};
    std::size_t taken_ = 0;  // the caller's own
    std::optional<Result> last_;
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
    return sha256_hex_of_blocks(*reader);
}

}  // namespace orvik
