/*
 * Keeps the latest lines in a fixed ring and hands them out as one joined text. A push discards
 * the cached text and raises the version under the mutex; the next locked read joins the lines
 * again and caches the result. A reader with its own LogCopy first compares versions without the
 * lock and goes to the cache only when they differ.
 */
#include "core/output_log.h"

#include <utility>

namespace orvik {

LogRing LOG_BUFFER;

void LogRing::push(std::string line) {
    std::string dropped;  // both freed after the lock is released
    std::shared_ptr<const std::string> stale;
    {
        std::lock_guard lock(mutex_);
        // Moving out leaves joined_ null, which tells the next read to join again.
        stale = std::move(joined_);
        // The mutex already serialises writers, so the load can be relaxed; the release store
        // pairs with the acquire load in the LogCopy read.
        version_.store(version_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        if (count_ == kCapacity) {
            dropped = std::move(slots_[head_]);
            slots_[head_] = std::move(line);
            // The slot just overwritten held the oldest line, so the next one becomes the oldest:
            // the 101st push fills slot 0 and moves head_ to 1.
            head_ = (head_ + 1) % kCapacity;
        } else {
            slots_[(head_ + count_) % kCapacity] = std::move(line);
            ++count_;
        }
    }
}

std::shared_ptr<const std::string> LogRing::shared_snapshot() const {
    std::lock_guard lock(mutex_);
    return shared_snapshot_locked();
}

std::shared_ptr<const std::string> LogRing::shared_snapshot_locked() const {
    if (joined_) return joined_;
    // One separator fewer than lines, guarded because count_ is unsigned: "one", "" and "three"
    // need 2 + 3 + 0 + 5 = 10 characters.
    std::size_t size = count_ > 0 ? count_ - 1 : 0;
    for (std::size_t i = 0; i < count_; ++i) size += slots_[(head_ + i) % kCapacity].size();
    auto out = std::make_shared<std::string>();
    out->reserve(size);
    for (std::size_t i = 0; i < count_; ++i) {
        if (i > 0) out->push_back('\n');
        out->append(slots_[(head_ + i) % kCapacity]);
    }
    joined_ = std::move(out);
    return joined_;
}

std::shared_ptr<const std::string> LogRing::shared_snapshot(LogCopy& copy) const {
    const std::uint64_t now = version_.load(std::memory_order_acquire);
    // A new copy has a null ring, so its first read always refreshes.
    if (copy.ring == this && copy.version == now) return copy.text;
    // Holds a reference past the lock, so the text can be copied with the mutex free even if a
    // push drops joined_ meanwhile.
    std::shared_ptr<const std::string> joined;
    {
        std::lock_guard lock(mutex_);
        joined = shared_snapshot_locked();
        // Read again under the mutex, so the number belongs to exactly this text even when a push
        // came after the first load.
        copy.version = version_.load(std::memory_order_relaxed);
    }
    copy.ring = this;
    // The reader's own text and reference count, apart from every other reader's.
    copy.text = std::make_shared<const std::string>(*joined);
    return copy.text;
}

std::string LogRing::snapshot() const { return *shared_snapshot(); }

void push_log(std::string line) { LOG_BUFFER.push(std::move(line)); }

std::string log_snapshot() { return LOG_BUFFER.snapshot(); }

}  // namespace orvik
