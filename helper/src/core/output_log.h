#pragma once
// The in-memory log of the latest 100 lines (operational messages and the core's
// standard error) that the "logs" route answers.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace orvik {

// A reader's own copy of the joined text, for a reader that asks often (each worker
// thread keeps one): refreshed only after a push, so that a read in between takes no
// lock and counts no reference that another thread touches too. Used by one thread.
class LogRing;
struct LogCopy {
    const LogRing* ring = nullptr;  // that `text` was copied from
    std::uint64_t version = 0;      // of that ring then
    std::shared_ptr<const std::string> text;
};

class LogRing {
public:
    static constexpr std::size_t kCapacity = 100;

    // Appends one line, dropping the oldest when full. Holds the lock for the append only.
    void push(std::string line);
    // All lines, oldest first, joined by "\n" (none after the last). Leaves the ring as it is.
    std::string snapshot() const;
    // The same text, shared and immutable: joined once after each push, then handed out
    // to every reader until the next push.
    std::shared_ptr<const std::string> shared_snapshot() const;
    // The same text through the reader's copy, which is first refreshed when a line has
    // come since it was taken.
    std::shared_ptr<const std::string> shared_snapshot(LogCopy& copy) const;

private:
    std::shared_ptr<const std::string> shared_snapshot_locked() const;

    mutable std::mutex mutex_;
    mutable std::shared_ptr<const std::string> joined_;  // null: a line came since
    // Counts the pushes; written under the mutex, read without it by LogCopy's owners.
    std::atomic<std::uint64_t> version_{1};
    std::array<std::string, kCapacity> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

// The process-wide buffer. Its lock is always the innermost one.
extern LogRing LOG_BUFFER;

void push_log(std::string line);
std::string log_snapshot();

}  // namespace orvik
