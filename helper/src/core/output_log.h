#pragma once
// The in-memory log of the latest 100 lines (operational messages and the core's
// standard error) that the "logs" route answers.
#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace orvik {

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

private:
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const std::string> joined_;  // null: a line came since
    std::array<std::string, kCapacity> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

// The process-wide buffer. Its lock is always the innermost one.
extern LogRing LOG_BUFFER;

void push_log(std::string line);
std::string log_snapshot();

}  // namespace orvik
