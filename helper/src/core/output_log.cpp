#include "core/output_log.h"

#include <utility>

namespace orvik {

LogRing LOG_BUFFER;

void LogRing::push(std::string line) {
    std::string dropped;  // freed after the lock is released
    {
        std::lock_guard lock(mutex_);
        if (count_ == kCapacity) {
            dropped = std::move(slots_[head_]);
            slots_[head_] = std::move(line);
            head_ = (head_ + 1) % kCapacity;
        } else {
            slots_[(head_ + count_) % kCapacity] = std::move(line);
            ++count_;
        }
    }
}

std::string LogRing::snapshot() const {
    std::lock_guard lock(mutex_);
    std::size_t size = count_ > 0 ? count_ - 1 : 0;
    for (std::size_t i = 0; i < count_; ++i) size += slots_[(head_ + i) % kCapacity].size();
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < count_; ++i) {
        if (i > 0) out.push_back('\n');
        out.append(slots_[(head_ + i) % kCapacity]);
    }
    return out;
}

void push_log(std::string line) { LOG_BUFFER.push(std::move(line)); }

std::string log_snapshot() { return LOG_BUFFER.snapshot(); }

}  // namespace orvik
