/*
 * Turns input of any length into a SHA-256 digest by handing whole 64-byte blocks to a block
 * function held as a pointer, so the surrounding code is the same for each implementation. Between
 * calls update keeps the unfinished tail in the buffer, fewer than 64 bytes of it, and finish
 * relies on that free space for its padding. Any number of update calls may come before the single
 * finish.
 */
#include "support/sha256.h"

#include <cstring>

namespace orvik {
namespace {

constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

}  // namespace

Sha256BlockFn sha256_blocks_best() {
    // A static local is initialised once even when several threads arrive together, so the
    // processor is queried a single time.
    static const Sha256BlockFn best = [] {
        Sha256BlockFn fast = sha256_blocks_shani();
        return fast ? fast : &sha256_blocks_portable;
    }();
    return best;
}

Sha256::Sha256() : Sha256(sha256_blocks_best()) {}

Sha256::Sha256(Sha256BlockFn blocks) : blocks_(blocks) { std::memcpy(state_, kInitial, sizeof state_); }

void Sha256::update(std::string_view data) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

void Sha256::update(std::span<const std::uint8_t> data) {
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    total_ += n;
    if (buffered_ > 0) {
        std::size_t take = std::min(n, sizeof buffer_ - buffered_);
        std::memcpy(buffer_ + buffered_, p, take);
        buffered_ += take;
        p += take;
        n -= take;
        if (buffered_ < sizeof buffer_) return;
        blocks_(state_, buffer_, 1);
        buffered_ = 0;
    }
    // The buffer is empty here, so whole blocks can be hashed straight from the caller's memory
    // without getting ahead of older bytes.
    if (n >= 64) {
        blocks_(state_, p, n / 64);
        p += n / 64 * 64;
        n %= 64;
    }
    if (n > 0) {
        std::memcpy(buffer_, p, n);
        buffered_ = n;
    }
}

Sha256Digest Sha256::finish() {
    // The padding goes straight into the block buffer: a 1 bit, zeros, the bit length.
    const std::uint64_t bits = total_ * 8;
    buffer_[buffered_++] = 0x80;
    // The length takes the last 8 bytes of a block. With 55 bytes pending, the 0x80 makes 56 and
    // one block is enough; with 56 it makes 57, so this block is zero-filled and hashed and the
    // length goes into another.
    if (buffered_ > 56) {
        std::memset(buffer_ + buffered_, 0, sizeof buffer_ - buffered_);
        blocks_(state_, buffer_, 1);
        buffered_ = 0;
    }
    std::memset(buffer_ + buffered_, 0, 56 - buffered_);
    for (int i = 0; i < 8; ++i) buffer_[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    blocks_(state_, buffer_, 1);
    buffered_ = 0;

    Sha256Digest out;
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = static_cast<std::uint8_t>(state_[i] >> 24);
        out[4 * i + 1] = static_cast<std::uint8_t>(state_[i] >> 16);
        out[4 * i + 2] = static_cast<std::uint8_t>(state_[i] >> 8);
        out[4 * i + 3] = static_cast<std::uint8_t>(state_[i]);
    }
    return out;
}

Sha256Digest sha256(std::string_view data) {
    Sha256 h;
    h.update(data);
    return h.finish();
}

}  // namespace orvik
